#include "engine/webmail/web_style.h"

#include "base/base64.h"
#include "base/digests.h"

namespace {

// Plain at phone widths, and at 360 to 1920 pixels nothing runs past the
// screen: long subjects, addresses, URLs and bodies wrap anywhere, images
// shrink, the bars' cells stack. Every button, box, list and bar link is
// at least 24 by 24 pixels. The markup's own attributes (colours, fonts)
// still work where the installation set them.
const char stylesheet[] =
    "html{-webkit-text-size-adjust:100%;text-size-adjust:100%}"
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,Helvetica,Arial,sans-serif;max-width:980px;"
    "margin:0 auto;padding:0 12px;line-height:1.4;color:#1f2328;background:#fff;overflow-wrap:anywhere}"
    "h1{font-size:1.6em;font-weight:600;text-align:center;margin:14px 0 6px}"
    "h2{font-weight:600;margin:14px 0 6px}"
    "hr{border:0;border-top:1px solid #d0d7de;margin:8px 0}"
    "table{border-collapse:collapse;max-width:100%}"
    "td,th{padding:4px 6px;vertical-align:top}"
    "th{font-weight:600}"
    "input,select,textarea,button{font:inherit;max-width:100%}"
    "input[type=submit],button{min-width:24px;min-height:24px;padding:5px 12px;border:1px solid #8c959f;"
    "border-radius:6px;background:#f6f8fa;color:#1f2328;cursor:pointer}"
    "input[type=submit]:hover,button:hover{background:#eaeef2}"
    "input[type=text],input[type=password],select,textarea{min-height:24px;padding:4px 6px;"
    "border:1px solid #8c959f;border-radius:4px;box-sizing:border-box}"
    "input[type=checkbox]{width:24px;height:24px;margin:0 6px 0 0;vertical-align:middle}"
    "input[type=file]{min-height:24px}"
    "label{cursor:pointer}"
    ":focus-visible{outline:2px solid #0969da;outline-offset:2px}"
    "textarea{width:100%}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#f6f8fa;padding:8px;border-radius:4px}"
    "img,video{max-width:100%;height:auto}"
    "a{color:#0969da}"
    // The run's failures in a red that reads on white.
    "font[color=red]{color:#c00}"
    ".bar a,a.target{display:inline-block;min-width:24px;min-height:24px;padding:2px 4px}"
    ".vh{position:absolute!important;width:1px;height:1px;margin:-1px;padding:0;border:0;overflow:hidden;"
    "clip:rect(0,0,0,0);white-space:nowrap}"
    ".actions,.actions>tbody{display:block}"
    ".actions>tbody>tr{display:flex;flex-wrap:wrap;align-items:center}"
    ".messages>tbody>tr>td{border-top:1px solid #d0d7de;padding-top:10px}"
    ".messages i{font-style:normal;font-weight:600}"
    // A message's own tables give up their fixed widths.
    ".messages td table,.messages td td,.messages td th{width:auto!important}"
    "@media (max-width:640px){body{padding:0 6px}"
    ".bar,.bar>tbody,.bar>tbody>tr,.bar>tbody>tr>th,.bar>tbody>tr>td,.compose,.compose>tbody,"
    ".compose>tbody>tr,.compose>tbody>tr>td{display:block;width:auto!important;text-align:left!important}"
    "input[type=file]{width:100%}"
    ".compose input[type=text]{width:100%}}"
    // The list of a mailbox (web_list.cpp): rows wrap their long subjects
    // and senders instead of scrolling sideways, every target is at least
    // 24 by 24 pixels, and unread rows are bold.
    ".list{max-width:100%}"
    ".list .rows{width:100%;table-layout:fixed}"
    ".list .rows td,.list .rows th{overflow-wrap:anywhere;word-break:break-word;text-align:left}"
    ".list .rows td{border-top:1px solid #d0d7de}"
    ".list .rows .pick{width:4em}.list .rows .date{width:9em}.list .rows .size{width:4.5em}"
    ".list .rows .att{width:2em}.list .rows .from{width:24%}"
    ".list tr.unread td{font-weight:600}.list tr.deleted a{color:#57606a}"
    ".list input[type=checkbox]{width:24px;height:24px;margin:0}"
    ".list a,.list button,.list select,.list input{min-height:24px;min-width:24px}"
    ".list .rows a{display:inline-block}"
    ".list .pages a,.list .pages span{display:inline-block;padding:3px 6px}"
    ".list .search input[type=search]{max-width:100%;padding:4px 6px}"
    ".list .actions button{padding:5px 12px}"
    "@media (max-width:640px){.list .rows .date,.list .rows .size{width:auto;font-size:90%}"
    ".list .rows thead{display:none}.list .rows,.list .rows tbody{display:block}"
    ".list .rows tr{display:flex;flex-wrap:wrap;border-top:1px solid #d0d7de;padding:4px 0}"
    ".list .rows td{display:block;border:0;padding:2px 4px}.list .rows .subject{flex:1 1 100%;order:3}}";

}  // namespace

std::string page_style_element() { return std::string("<style>") + stylesheet + "</style>"; }

std::string content_security_policy()
{
    unsigned char digest[32];
    sha256(stylesheet, sizeof stylesheet - 1, digest);
    std::string hash = base64_encode(digest, sizeof digest);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    // The first three directives come first, as they always did.
    return "script-src 'none'; object-src 'none'; base-uri 'none'; default-src 'none'; img-src 'self'; "
           "style-src 'sha256-" + hash +
           "'; form-action 'self'; frame-ancestors 'none'";
}
