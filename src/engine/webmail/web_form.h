// The web-mail form reader: the request body, a multipart upload ("-upload")
// or a URL-encoded form ("-post"), turned into settings of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/options/option_table.h"

// Reads the request body into the target's options (and its attachments);
// 0, or 1 when the request is refused.
int read_web_form(const OptionTarget& target);

// Reads length bytes of a URL-encoded body from in and hands over each
// field ("name=value", decoded) as it ends. A field longer than max_field
// ends the reading there (the field is not handed over).
void read_url_encoded(FILE* in, int64_t length, const std::function<void(const std::string&)>& take,
                      size_t max_field = 4u << 20);
