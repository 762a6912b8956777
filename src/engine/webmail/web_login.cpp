/*
 * Writes the pages shown in place of the mailbox: the login form, a refused login and an
 * unreachable mail server. Each goes through write_short_page. It adds a Status line only while
 * the head is still open, then closes the head and writes the heading, an optional alert, the form
 * or link, and the foot in one write. login_action builds the form's target from the script path
 * and the config and IMAP switches.
 */
#include "engine/webmail/web_login.h"

#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_auth.h"
#include "engine/webmail/web_head.h"
#include "engine/webmail/web_document.h"

namespace {

// Copies by length, so a text holding a NUL byte is kept whole instead of stopping at it.
std::string str(const string& text) { return std::string(text.c_str(), text.length()); }

std::string escaped(const std::string& text) { return html_escape(text.c_str()).c_str(); }

const char wrong_login[] = "Wrong user name or password.";
const char unreachable[] = "The mail server cannot be reached. Please try again later.";

// A page of its own: the installation's title and header, a notice, what
// follows it (a form), and the foot.
void write_short_page(const OptionState& o, const char* status, const char* notice, const std::string& rest)
{
    // Once the head is closed a status can no longer be sent, so it is dropped and the page is
    // still written.
    if (status && web_head_is_open()) report_stream << "Status: " << status << "\r\n";
    end_web_head();
    std::string page = page_document_start(o) + "\r\n<body>" + str(o.font) + "\r\n<main>" + page_heading(o) + "\r\n";
    if (notice) page += "<p role=\"alert\"><b>" + escaped(notice) + "</b></p>\r\n";
    page += rest + "</main>\r\n<hr>" + str(o.trailer) + "</body></html>\r\n";
    report_stream.write(page.data(), page.size());
}

// A web mail bound to its host takes it from the configuration; one that
// is not asks for it beside the login.
std::string host_row(const OptionState& o)
{
    // With config_host set the field is left out, so the form posts no tavrin_host.
    if (o.config_host) return std::string();
    return "<tr><td><label for=\"tavrin_host\">Mail server</label></td><td><input type=text id=\"tavrin_host\" "
           "name=tavrin_host required value=\"" +
           escaped(str(web_mail_host(o))) + "\"></td></tr>\r\n";
}

std::string login_form(const PageSettings& page, const string& user)
{
    return "<form method=post action=\"" + escaped(login_action(page)) + "\">\r\n<table class=compose>" +
           host_row(page.o) +
           "<tr><td><label for=\"tavrin_user\">User name</label></td><td><input type=text id=\"tavrin_user\" "
           "name=tavrin_user autocomplete=username required value=\"" +
           escaped(str(user)) +
           "\"></td></tr>\r\n"
           "<tr><td><label for=\"tavrin_pass\">Password</label></td><td><input type=password id=\"tavrin_pass\" "
           "name=tavrin_pass autocomplete=current-password required></td></tr>\r\n"
           "</table>\r\n<p><input type=submit value=\"Log in\"></p></form>\r\n";
}

}  // namespace

std::string login_action(const PageSettings& page)
{
    const OptionState& o = page.o;
    // Example: scripts "/cgi" with use_config and imap both set gives
    // "/cgi/?-cgi:-config&-imap&-post&-html&-br".
    std::string q = str(o.scripts) + "/?-cgi:";
    if (page.use_config) q += "-config&";
    if (o.imap) q += "-imap&";
    return q + "-post&-html&-br";
}

void write_login_page(const PageSettings& page, const char* status, const char* notice, const string& user)
{
    write_short_page(page.o, status, notice, login_form(page, user));
}

void write_wrong_login_page(const PageSettings& page)
{
    // The browser's Basic authorization: the 401 with its challenge asks
    // for the credentials again.
    if (page.o.auth) {
        // This must come before write_short_page, which closes the head; the status passed is
        // null, so no second Status line is added.
        ask_for_credentials_again(page.o);
        write_short_page(page.o, nullptr, wrong_login, std::string());
        return;
    }
    // The user name that was tried refills the field, so only the password has to be typed again.
    write_login_page(page, "401 LOGIN FAILED", wrong_login, page.o.user);
}

void write_unreachable_page(const PageSettings& page)
{
    // The retry link goes back to the script's root; it is escaped like every configured value put
    // into an attribute.
    write_short_page(page.o, "502 BAD GATEWAY", unreachable,
                     "<p><a class=target href=\"" + escaped(str(page.o.scripts) + "/") + "\">Try again</a></p>\r\n");
}
