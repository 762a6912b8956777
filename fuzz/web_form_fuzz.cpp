// A URL-encoded request body of any bytes through the form reader, with a
// field bound taken from the first byte; the fields are put in the form
// field list and looked up again with form_value, as the web mail does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap_text.h"
#include "base/text_utils.h"
#include "engine/core/form_fields.h"
#include "engine/webmail/web_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    size_t max_field = 1 + data[0] * 4u;
    ++data;
    --size;
    static char nothing[1];
    FILE* in = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fmemopen(nothing, 1, "rb");
    if (!in) return 0;
    // A length past the bytes there are, at times: the reading ends with them.
    int64_t length = static_cast<int64_t>(size) + (max_field & 1 ? 7 : 0);
    std::vector<std::string> taken;
    read_url_encoded(in, length, [&](const std::string& field) {
        if (field.empty() || field.size() > max_field) std::abort();
        taken.push_back(field);
        form_fields().add_first(copy_text(field.c_str()));
    }, max_field);
    std::fclose(in);
    // Each field (up to a NUL, as the list keeps it) is found by its name.
    for (const std::string& field : taken) {
        std::string text = field.c_str();
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || eq > 1023) continue;
        const char* value = form_value(text.substr(0, eq).c_str());
        if (!value) std::abort();
    }
    for (const char* name : {"tavrin_to", "tavrin_data", "tavrin_user", "", "="}) {
        const char* value = form_value(name);
        if (value && std::strlen(value) > max_field) std::abort();
    }
    free_texts(form_fields());
    return 0;
}
