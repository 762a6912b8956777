// Row actions shared by the option table and the configuration keyword
// table: set a text, a flag or a number field of the option state, or
// record an attachment request.
#pragma once

#include <cstdlib>

#include "engine/core/run_state.h"
#include "engine/options/attachment_requests.h"
#include "engine/options/option_state.h"
#include "engine/options/option_table.h"
#include "platform/user_files.h"

namespace setters {

template <string OptionState::*Field>
void text(const OptionArg& a)
{
    a.o.*Field = a.value;
}

// A file name, where "~/" stands for the home folder (a shell leaves the
// "~" of "-passfile:~/..." alone).
template <string OptionState::*Field>
void home_path(const OptionArg& a)
{
    a.o.*Field = expand_home(a.value);
}

template <int OptionState::*Field, int Value>
void flag(const OptionArg& a)
{
    a.o.*Field = Value;
}

template <int OptionState::*Field>
void number(const OptionArg& a)
{
    a.o.*Field = static_cast<int>(a.number);
}

template <string OptionState::*Field>
void clear_text(const OptionArg& a)
{
    (a.o.*Field).clear();
}

template <int OptionState::*Field>
void number_if_any(const OptionArg& a)
{
    if (a.number_given) a.o.*Field = static_cast<int>(a.number);
}

// A byte count: 0 or more, else the field keeps its value.
template <int64_t OptionState::*Field>
void byte_count(const OptionArg& a)
{
    char* end = nullptr;
    long long n = std::strtoll(a.value.c_str(), &end, 10);
    if (end != a.value.c_str() && n >= 0) a.o.*Field = static_cast<int64_t>(n);
}

// A charset named by the user labels every text of the message.
inline void charset_text(const OptionArg& a)
{
    a.o.charset = a.value;
    a.o.charset_given = 1;
}

// The disconnect command always ends in "/disconnect".
inline void set_disconnect(OptionState& o, const string& command)
{
    string full = command;
    if (!find_nocase(full.c_str(), "/disconnect")) full += " /disconnect";
    o.disconnect = full;
}

// An attachment or a document asked for, for the transport current now.
template <AttachmentKind Kind>
void request(const OptionArg& a)
{
    record_attachment(a.o, Kind, a.value, a.run.transport_kind);
}

template <UrlSource Source>
void document(const OptionArg& a)
{
    record_document(a.o, a.value, Source, a.run.transport_kind, a.process.timeout);
}

}  // namespace setters
