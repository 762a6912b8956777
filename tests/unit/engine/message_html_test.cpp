// What of a message's HTML reaches a web-mail page: hostile messages as
// their senders write them, each with the exact markup that is left.
#include <gtest/gtest.h>

#include <string>

#include "engine/webmail/message_html.h"

namespace {

// The message has one part with an image, Content-ID "logo@x".
std::string part_image(const std::string& id)
{
    // Resolves a Content-ID to the URL the page serves that part from. Only "logo@x" resolves; any
    // other id gives an empty string, after which the image is dropped, as the "cid:other@x" case
    // shows. The cases write "cid:logo%40x", so the sanitizer decodes %40 before asking. The raw
    // "&" of this URL comes out as "&amp;" in the kept src.
    return id == "logo@x" ? "/cgi-bin/tavrin.exe/logo.png?-cgi:-host:h&-get:logo.png" : std::string();
}

// Hands the sanitizer a pointer and a length rather than a terminated string, so every byte of a
// case reaches it as written, the \x01 control included. part_image answers its cid: lookups.
std::string safe(const std::string& html) { return safe_message_html(html.data(), html.size(), part_image); }

// The tail the sanitizer gives each kept link after its href. rel and target are added even when
// the message wrote neither, so every expected <a> that keeps an href ends with this.
const char link_opens[] = " rel=\"noopener noreferrer\" target=\"_blank\">";

}  // namespace

TEST(MessageHtml, HostileMessagesLeaveOnlyHarmlessMarkup)
{
    // Each case pairs a message with the whole markup left, compared exactly, so attribute order
    // and quoting count too. Kept attributes are rewritten in double quotes, with inner quotes as
    // &quot;; style, class, id and handlers go. Form, textarea, select, button, script and style
    // take everything after them when never closed, while the kept elements are closed at the end
    // in reverse order. A given alt stays before src; a missing alt is added empty after src.
    const struct {
        const char* what;
        std::string html;
        std::string left;
    } cases[] = {
        {"an unclosed form that would take the page's Reply button",
         "<p>You won</p><form method=post action=\"/cgi-bin/tavrin.exe/?-cgi:-host:h&-imap&-post&-rm&-msg:2&-br&"
         "-html\"><input type=hidden name=tavrin_token value=1><input type=submit value=Claim>",
         "<p>You won</p>"},
        {"a refresh away", "<meta http-equiv=refresh content=\"0;url=http://127.0.0.2/read?u\">Hello", "Hello"},
        {"another base for the page's links", "<base href=\"http://127.0.0.2/\"><link rel=stylesheet href=x>Hi", "Hi"},
        {"svg with onload", "<svg onload=alert(1)><circle r=4/><script>alert(2)</script></svg>After", "After"},
        {"math and its content", "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>ok", "ok"},
        {"an image of script", "<img src=javascript:alert(1)>", ""},
        {"a data: image", "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=x>", ""},
        {"a remote image", "<img src=\"http://127.0.0.2/pixel.gif?who=u\" width=1>", ""},
        {"an image of another part", "<img src=\"cid:other@x\">", ""},
        {"an image of its own part, its handler dropped", "<img src=\"cid:logo%40x\" alt=Logo onerror=alert(1)>",
         "<img alt=\"Logo\" src=\"/cgi-bin/tavrin.exe/logo.png?-cgi:-host:h&amp;-get:logo.png\">"},
        {"an image of its own part without a text", "<img src=\"cid:logo%40x\">",
         "<img src=\"/cgi-bin/tavrin.exe/logo.png?-cgi:-host:h&amp;-get:logo.png\" alt=\"\">"},
        {"a scheme in numeric references", "<a href=\"javascript&#58;alert(1)\">x</a>", "<a>x</a>"},
        {"a scheme in hexadecimal references with zeros", "<a href=\"&#x006A;avascript&#x3A;alert(1)\">x</a>",
         "<a>x</a>"},
        {"a scheme in a named reference", "<a href=\"javascript&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"a scheme split by a tab reference", "<a href=\"java&Tab;script:alert(1)\">x</a>", "<a>x</a>"},
        {"a scheme split by a line end", "<a href=\"java\nscript:alert(1)\">x</a>", "<a>x</a>"},
        {"a scheme after blanks, in mixed case", "<a href=\"  JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"a scheme after a control", "<a href=\"\x01javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"a link into the web mail itself", "<a href=\"/cgi-bin/tavrin.exe/?-cgi:-rm&-msg:1\">x</a>", "<a>x</a>"},
        {"a web link", "<a href=\" https://example.org/?a=1&amp;b=2 \" onclick=alert(1)>x</a>",
         std::string("<a href=\"https://example.org/?a=1&amp;b=2\"") + link_opens + "x</a>"},
        {"a mail link written in capitals", "<A HREF=MAILTO:ann@example.org>Ann</A>",
         std::string("<a href=\"MAILTO:ann@example.org\"") + link_opens + "Ann</a>"},
        {"the first of two hrefs", "<a href=\"http://ok/\" href=\"javascript:alert(1)\">x</a>",
         std::string("<a href=\"http://ok/\"") + link_opens + "x</a>"},
        {"a quote inside a single-quoted value",
         "<a title='x\" onmouseover=\"alert(1)' href=http://ok/>y</a>",
         std::string("<a title=\"x&quot; onmouseover=&quot;alert(1)\" href=\"http://ok/\"") + link_opens + "y</a>"},
        {"a quote inside an unquoted value", "<p title=a\"b onclick=x>t</p>", "<p title=\"a&quot;b\">t</p>"},
        {"a tag inside a tag", "<div <form action=x>in</div>", "<div>in</div>"},
        {"a handler after a slash", "<p/onclick=alert(1)>t</p>", "<p>t</p>"},
        {"style attributes and classes", "<p style=\"position:fixed;top:0\" class=bar id=x align=center>t</p>",
         "<p align=\"center\">t</p>"},
        {"an unclosed table and div", "<table border=1><tr><td><div>cell",
         "<table border=\"1\"><tr><td><div>cell</div></td></tr></table>"},
        {"an unclosed textarea", "<p>a</p><textarea>rest<form action=x>", "<p>a</p>"},
        {"an unclosed select", "<b>x</b><select name=tavrin_move><option>Archive", "<b>x</b>"},
        {"an unclosed button", "<button formaction=x>Reply<p>more", ""},
        {"an unclosed comment", "before<!-- <form action=x>", "before"},
        {"a conditional comment", "<!--[if mso]><form action=x><![endif]-->ok", "ok"},
        {"a style sheet that imports another", "<style>@import url(http://127.0.0.2/x.css);</style>Text", "Text"},
        {"a style that is never closed", "Text<style>p{}</p>", "Text"},
        {"object, embed and iframe",
         "<object data=x.swf><param name=a value=b>fallback</object><embed src=x.swf><iframe src=http://x>in</iframe>A",
         "A"},
        {"a script that hides its end tag", "<script>var s='</scr'+'ipt>';</script >B", "B"},
        {"a whole document",
         "<!DOCTYPE html><html><head><title>T</title></head><body onload=x bgcolor=red>Hi</body></html>", "Hi"},
        {"a processing instruction", "<?xml version=\"1.0\"?>x", "x"},
        {"plaintext: the rest is text", "<b>a<plaintext><form action=x>", "<b>a&lt;form action=x&gt;</b>"},
        {"text that looks like markup", "a < b > c & d &amp; &#60; </ x> <3",
         "a &lt; b &gt; c &amp; d &amp; &#60;  &lt;3"},
        {"end tags of the page's own elements", "</td></tr></table></form></body>text", "text"},
        {"a misnested close", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
        {"a tag cut off at the end", "<p>ok<a href=\"http://x", "<p>ok</p>"},
    };
    // A failure names the case and prints its input, since many cases leave the same output.
    for (const auto& c : cases) EXPECT_EQ(safe(c.html), c.left) << c.what << "\n" << c.html;
}

TEST(MessageHtml, NestingStopsAtItsBoundAndEverythingOpenedIsClosed)
{
    std::string deep;
    // Three times the bound of nested divs, then text. The expected markup keeps only the first
    // most_html_nesting opens, keeps the text and closes each kept div. With a bound of 2, six
    // <div> then x would leave <div><div>x</div></div>: opens past the bound are dropped, but
    // their content is not.
    for (int i = 0; i < 3 * most_html_nesting; ++i) deep += "<div>";
    std::string left = safe(deep + "x");
    std::string expected;
    for (int i = 0; i < most_html_nesting; ++i) expected += "<div>";
    expected += "x";
    for (int i = 0; i < most_html_nesting; ++i) expected += "</div>";
    EXPECT_EQ(left, expected);
}
