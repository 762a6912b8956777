/*
 * Keeps the request's form fields in one list created on first use; form_value walks it in order
 * and returns the value of the first field whose name matches.
 */
#include "engine/core/form_fields.h"

#include <cstring>

#include "base/nocase.h"

ListOf& form_fields()
{
    static ListOf fields;
    return fields;
}

const char* form_value(const char* name)
{
    if (!name) return nullptr;
    ListOfIterator it(form_fields());
    void* item;
    for (int more = it.first(item); more; more = it.next(item)) {
        const char* field = static_cast<const char*>(item);
        const char* eq = std::strchr(field, '=');
        size_t len = eq ? static_cast<size_t>(eq - field) : std::strlen(field);
        if (len > 1023) len = 1023;  // the name is read with a 1023-character scan
        // A field starting with '=' has no name and is skipped; a field without '=' matches by its
        // whole text and gives an empty value.
        if (len == 0) continue;
        if (std::strlen(name) == len && nocase_compare_n(field, name, len) == 0)
            return eq ? eq + 1 : field + std::strlen(field);
    }
    return nullptr;
}
