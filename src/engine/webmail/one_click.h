// The web mail's one-click unsubscribe (RFC 8058): the link in every copy
// of a list post ("-cgiunsub&list=...&member=...&token=...", see
// engine/listserv/unsubscribe_link.h). A POST whose body is
// "List-Unsubscribe=One-Click" (form-encoded, or the one field of a
// multipart form) removes the member: the token is the credential, so no
// login, session or form token is asked for. A GET shows a page with one
// button that makes that POST, so a link opened or fetched ahead by a mail
// program removes no one.
//
// Answers: 200 with a short page when the member was removed or was no
// member any more; 400 for a request without its fields or a POST without
// the one-click body; 403 for a wrong token (nothing changes); 405 for any
// other method; 500 when the list file could not be written.
#pragma once

#include <string>

// What the list side does with a request (engine/listserv, handed in by
// the engine's entry): checks the token and removes the member; the
// values of engine/listserv's OneClickResult, in its order.
enum class OneClickAnswer { removed, not_member, refused, failed };
using MemberRemoval = OneClickAnswer (*)(const std::string& list_path, const std::string& member,
                                         const std::string& token);

// Whether the request's query (argv[1] of a CGI call) is a one-click one.
bool is_one_click_request(const char* query);

// Answers the request (the CGI head and the page on standard output, a log
// line on the error stream); 0 when the page says it was done, else 1.
int serve_one_click(const char* query, MemberRemoval remove);
