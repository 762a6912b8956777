// The web-mail form reader: the request body, a multipart upload ("-upload")
// or a URL-encoded form ("-post"), turned into settings of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

int read_web_form(int argc, const char* const* argv);

// Reads length bytes of a URL-encoded body from in and hands over each
// field ("name=value", decoded) as it ends. A field longer than max_field
// ends the reading there (the field is not handed over).
void read_url_encoded(FILE* in, int64_t length, const std::function<void(const std::string&)>& take,
                      size_t max_field = 4u << 20);
