// The web-mail pages: the URLs their forms and links call (the same script
// again, with engine options in the query), the page head with its top bar,
// the folder bar, the message table and the foot, and the head of the send
// result page.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/lists.h"
#include "base/text_string.h"
#include "engine/options/option_state.h"

// No URL carries the login: the session's cookie (or with "-auth" the
// browser's Basic authorization) does. Forms post their fields ("&-post")
// with the session's form token; links and refresh URLs are plain GETs.
enum class LoginPart { form, refresh };

// What the pages are drawn from: the run's options, and whether the request
// named the configuration file (every query carries "-config" on).
struct PageSettings {
    const OptionState& o;
    bool use_config;
};

// The host the pages name: the IMAP host with "-imap", else the POP3 host.
const string& web_mail_host(const OptionState& o);

// A value placed in a query: letters, digits and "-._@~" as they are,
// every other byte as %XX (a blank too: a '-' after a '+' would start a
// token of its own).
std::string query_value(const char* text);

// script path + "/?-cgi:-host:" host [+ after_host] ["&-config"]
// ["&-imap" ["&-mbox:" mailbox]] ["&-auth"] [form: "&-post"].
std::string page_query(const PageSettings& page, LoginPart login, const std::string& after_host = std::string());

// The hidden field with the session's form token (none without a session).
std::string hidden_login();

// "<form method=post action=\"" query + tokens "\">" + the hidden login
// fields; the query is page_query(form) unless one is given.
std::string form_open(const PageSettings& page, const std::string& tokens, const std::string& query = std::string());

// A submit button.
std::string submit_button(const string& label);

// The unread messages of each folder, by name, as the folder bar shows them.
using FolderCounts = std::map<std::string, uint32_t>;

// <option> lines for the mailboxes, the one named selected marked; with
// counts, a folder's unread messages after its name.
std::string mailbox_options(const List<string>& mailboxes, const string& selected,
                            const FolderCounts* counts = nullptr);

// The page's start: the head, the body tag, the page header and the top bar
// with the Purge and Compose forms.
void write_receive_page_head(const PageSettings& page);

// The mailbox selection and creation forms around the message count.
void write_folder_bar(const PageSettings& page, const List<string>& mailboxes, int count, uint64_t bytes,
                      const FolderCounts* counts = nullptr);

void write_message_table_start();

// Closes the message table and writes the foot.
void write_receive_page_foot(const OptionState& o);

// The head of the send result page (after a reply or forward, or with a
// redirect); the send driver's own lines follow as plain text.
void write_send_result_head(const PageSettings& page);

// Ends the head of a page whose lines are the engine's plain report (a
// receive run without "-html", the send result): on an HTML page what
// follows is shown as text (<plaintext>), so no text from a message or the
// request is read as markup.
void begin_plain_web_page();

// The failures of the run, shown on the page (the web server keeps only a
// log of the error stream).
void write_web_failures();
