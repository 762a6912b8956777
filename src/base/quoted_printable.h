// Quoted-printable: the body form (soft line breaks keep lines at most 76
// characters) and the header form ("Q" words); decoding in place.
#pragma once

#include <cstddef>

#include "base/text_string.h"

// Room the encoder needs for length input bytes, soft line breaks included.
size_t qp_encoded_capacity(size_t length);

// Encodes into out (qp_encoded_capacity(length) bytes) and returns the bytes
// written. column is the output column (1 for a new text) and is carried
// from call to call. With stop_at_angle, encoding ends at the first '<';
// consumed tells how many input bytes were encoded.
size_t qp_encode(int& column, const char* data, size_t length, bool header_mode, bool stop_at_angle, char* out,
                 size_t& consumed);

// The same as a string; rest receives the unencoded input from a '<' on.
string encode_quoted_printable(int& column, const char* data, size_t length, bool header_mode, bool stop_at_angle,
                               string& rest);

// Decodes in place and returns the decoded length; a NUL follows the result
// when it is shorter than the input. "=" and two hexadecimal digits (either
// case) is a byte; "=" with nothing but blanks before the line end is a soft
// line break and takes that line end; any other "=" stays, with the byte
// behind it (RFC 2045 6.7, note 2). line_ends: the buffer ends its line (as
// at the end of a message). Without it the buffer is a piece of a line that
// goes on: decoding stops at an "=" that the next bytes decide (one with at
// most qp_most_undecided bytes from it to the end) and taken tells how many
// bytes were decoded; the rest belongs at the front of the next piece.
constexpr size_t qp_most_undecided = 1024;
size_t decode_quoted_printable(char* buffer, size_t length, bool line_ends = true, size_t* taken = nullptr);
