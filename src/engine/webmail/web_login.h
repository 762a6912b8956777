// The pages the web mail answers with in place of the mailbox: the login
// page it serves itself (so a web server needs nothing but the program),
// and the pages of a login the mail server refused or could not be asked.
// They say what a person can act on and nothing of the machinery: no host,
// port, socket error or server reply (those go to the error stream, which
// the web server keeps in its log).
#pragma once

#include "engine/webmail/web_pages.h"

// The login page: the status ("401 LOGIN NEEDED"; null: 200) joins the head
// while it is open, notice (may be null) is said above the form, user (may
// be empty) fills the user name field. The form posts tavrin_user and
// tavrin_pass to the mailbox list, and when the configuration does not
// bind the web mail to its host, tavrin_host too.
void write_login_page(const PageSettings& page, const char* status, const char* notice, const string& user);

// The login query the form posts to (script path + "/?-cgi:...&-post&-html&-br").
std::string login_action(const PageSettings& page);

// The mail server refused the credentials: 401 and the login form again
// (with "-auth" the browser asks again instead: no form).
void write_wrong_login_page(const PageSettings& page);

// The mail server could not be reached: 502.
void write_unreachable_page(const PageSettings& page);
