// The files of web mail: the user's folder (attachments of shown messages,
// served again as downloads) and the folder of a request's uploads.
#pragma once

#include "base/text_string.h"
#include "engine/options/option_state.h"

// True when name can only name a file of one folder: not empty, "." or
// "..", without a separator or control character.
bool is_file_name(const char* name);

// base path + "/tavrin.tmp/~" + user, made when create is set. False when
// the user name cannot name one folder there (empty, "." or "..", or with a
// separator or control character in it), or the folder cannot be made.
bool web_user_directory_of(const string& user, string& dir, bool create);

// "-get": the named file of the user's folder, whole, on the report stream
// after the page head. 0, or 1 when there is no such file (the answer is
// then a 404 without a body).
int serve_download(const OptionState& o);

// The folder of this call's request files (uploads, documents fetched for
// "-url:"), a new one inside base made at its first use; false when it
// cannot be made.
bool web_request_folder(const string& base, string& folder);

// Removes this call's upload folder with the files in it.
void remove_upload_folder();
