// Applies the attachment requests the option readers recorded
// (engine/options/attachment_requests.h), in the order they were read, each
// to the transport that was current then: a file is checked and attached,
// a folder scanned, a document fetched, with the settings the request holds.
#pragma once

#include <vector>

#include "engine/options/attachment_requests.h"

struct RunState;

// Applies the requests that rs has not applied yet, so that none is
// applied twice in one run. False when a file cannot be read or a folder
// pattern matches nothing: each such request has said so on the error
// stream, and the run is to send nothing.
bool apply_attachment_requests(const std::vector<AttachmentRequest>& requests, RunState& rs);
