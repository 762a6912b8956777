// What a text file to attach holds, found by reading it through once: a
// line longer than mail allows, bytes above ASCII, and whether those form
// UTF-8. The charset its part is labelled with comes from these.
#pragma once

#include <cstdio>

struct TextFileFacts {
    bool overlong_line = false;  // a line of more than 998 octets
    bool non_ascii = false;      // a byte above 127
    bool utf8 = true;            // the bytes are UTF-8 (always so for ASCII)
    bool read_failed = false;
};

// Reads the open file from where it stands to its end, in pieces, and
// rewinds it.
TextFileFacts scan_text_file(FILE* file);
