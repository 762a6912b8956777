// The files of web mail: each user's store (sessions, and the attachments
// of shown messages served again as downloads). The folder of a request's
// uploads is the call's (engine/core/request_folder.h).
//
// A store is keyed by the mail server (protocol, host, port) and the user
// name, so that "alice" of one server never meets the files of "alice" of
// another:
//   base/tavrin.tmp/~alice.<digest of the key>/          sessions
//   base/tavrin.tmp/~alice.<digest of the key>/parts.<session id>/
//                                 the parts shown in a session (part_key.h)
//   base/tavrin.tmp/~alice.<digest of the key>/parts/
//                                 those of a run without a session
// Every one of these folders is the program's own (mode 0700): one that
// another user made, or that grants group or others access, is refused.
#pragma once

#include <string>

#include "base/text_string.h"
#include "engine/options/option_state.h"

// True when name can only name a file of one folder: not empty, "." or
// "..", without a separator or control character.
bool is_file_name(const char* name);

// What a store is keyed by. The one place where it is built.
struct WebStoreKey {
    std::string protocol, host, port, user;
};

// The key of user's store for the mail server the request reads from.
WebStoreKey web_store_key(const OptionState& o, const string& user);

// The store's folder; with create it is made (and the folders above it
// inside the base). False when the user name cannot name a folder (empty,
// "." or "..", a separator or control character); false with a reason when
// a folder on the way is not our own, or cannot be made; false with no
// reason when create is off and the folder is not there.
bool web_store_folder(const WebStoreKey& key, string& dir, bool create, std::string& reason);

// The folder of the stored parts in the store of the request's user (its
// session's, when it has one), made when create is set; false as above.
bool web_parts_folder(const OptionState& o, string& dir, bool create, std::string& reason);

// Says that the web mail's folder cannot be used, and why: on the error
// stream, and while the head is open as a 500 page.
void refuse_web_store(const std::string& reason);

// "-get": the named stored part of the request's parts folder (its
// session's), whole, on the report stream after the page head. 0, or 1 when there is no such part (the
// answer is then a 404 without a body) or the store is not our own (500).
int serve_download(const OptionState& o);
