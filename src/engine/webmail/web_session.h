// The web mail's sessions as a request meets them. A request that a web
// server runs (REQUEST_METHOD is set) is served like this:
// - Its credentials are its own (the login form's tavrin_user and
//   tavrin_pass, "-user:" and "-pass:" in the query, or with "-auth" the
//   Basic authorization), or else those of the session its cookie names.
//   A request with neither gets the login page (at the web mail's own
//   address with no cookie, the way in; elsewhere a 401 that says the
//   session ended).
// - After the mail server accepted credentials of the request's own, a new
//   session begins (a login replaces the session the browser had); with
//   "-auth" an existing session of the same user is kept.
// - Whatever changes something (deleting, undeleting, moving, copying,
//   purging, making or removing a folder, sending, relaying, importing,
//   fetching or attaching a document) must come as a POST whose
//   tavrin_token field is the session's form token; else it is refused
//   (403) and nothing is done.
// - All of this is settled before any option acts: no document is fetched,
//   no upload stored and no file read before it. An upload's session is
//   checked before its body is read, and its files are stored only after
//   the form's token came.
// - "-logout" ends the session and its cookie.
// A run from the command line (no REQUEST_METHOD) has no session.
#pragma once

#include <string>

#include "base/text_string.h"
#include "engine/options/option_state.h"

// Forgets the previous request's session (the start of each request).
void reset_web_session();

// The request named nothing but "-cgi": the web mail's own address, which
// shows the login page to a browser without a session.
void mark_front_door();

// The tavrin_token field of the request's form.
void take_form_token(const char* value);

// Before an upload's body is read: the session it belongs to must be
// valid (files are stored only for a request that may send). 0 to go on;
// 1 when it was refused (the page is written and the job skipped).
int admit_web_upload(OptionState& o);

// Whether the form's token, read so far from an upload, is the session's
// (always true for a run that no web server runs).
bool web_form_token_arrived(const char* token);

// Settles the request as above, once its options and form are read;
// attaches: the request asks for a document or file to be attached (that
// too must come with the token). 0 to go on; 1 when it was refused (the
// page is written and the job skipped).
int settle_web_session(OptionState& o, bool attaches);

// After the mail server accepted the login: begins the session when one is
// due, its cookie among the header lines while the head is open. False when
// the user's store is not our own (the 500 page is written).
bool begin_web_session(const OptionState& o);

// The form token of the request's session; empty without one.
const std::string& web_form_token();

// The id of the request's session; empty without one.
const std::string& web_session_id();

// A line for the session's next page (one: it replaces any other); false
// without a session. Taking it removes it, so it is said once.
bool keep_session_notice(const std::string& notice);
std::string take_session_notice();

// The cookie's value (user name in hexadecimal, id, secret), and back.
std::string session_cookie_value(const std::string& user, const std::string& id, const std::string& secret);
bool parse_session_cookie(const char* cookie_header, std::string& user, std::string& id, std::string& secret);
