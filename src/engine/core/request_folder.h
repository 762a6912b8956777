// The folder of one call's request files, and the web mail's base folder
// when nothing names one: the web form's uploads and the documents a web
// form fetches for "-url:" go there, and engine_main removes it when the
// call ends.
#pragma once

#include "base/text_string.h"

// The base path of a web-mail run when neither TAVRIN_PATH nor the
// configuration names one: $XDG_STATE_HOME/tavrin, else
// $HOME/.local/state/tavrin, else (a CGI program without HOME)
// /var/lib/tavrin. It is made (mode 0700) when first needed.
string web_default_base_path();

// The folder of this call's request files (uploads, documents fetched for
// "-url:"), a new one inside base made at its first use; false when it
// cannot be made.
bool web_request_folder(const string& base, string& folder);

// Removes this call's upload folder with the files in it.
void remove_upload_folder();
