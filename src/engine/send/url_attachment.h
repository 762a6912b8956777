// Documents named by URL, fetched over HTTP or HTTPS and attached: the
// requests of "-url:" and the configuration's URL keyword, and the web
// form's "-url".
#pragma once

#include "engine/options/attachment_requests.h"

struct RunState;

// Fetches the request's value ("url" or "url|local name") into its folder
// and attaches it to the request's transport; a document that cannot be had
// gives the warning line. content_base, when given, takes the URL once its
// scheme is known to be http or https (the web form's; the readers set the
// content base when they record).
void attach_url_document(const AttachmentRequest& request, RunState& rs, string* content_base);
