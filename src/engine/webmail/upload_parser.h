// The multipart request body of a web-mail upload: ordinary fields become
// "name=value" texts of the form field list, files are stored in a folder
// of this request's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/lists.h"
#include "base/text_string.h"

// At most length bytes of a request body, read from in. Nothing past the
// length is ever read.
class UploadSource {
public:
    UploadSource(FILE* in, int64_t length) : in_(in), left_(length > 0 ? length : 0) {}
    // The next byte, or EOF when the length is used up or the input ended.
    int get()
    {
        if (left_ <= 0) return EOF;
        int c = std::getc(in_);
        if (c == EOF) left_ = 0;
        else --left_;
        return c;
    }

private:
    FILE* in_;
    int64_t left_;
};

enum class UploadStatus {
    more,       // the buffer is full, the part goes on
    last_part,  // the terminator came, followed by "--": the body ends
    next_part,  // the terminator came, another part follows
    end,        // the data ended (or a line did not fit): parsing ends
};

// One line into buffer (NUL-terminated): the bytes up to LF, without the LF
// and a CR before it. A line that does not end within the buffer or the
// body gives the end status. Returns the line's length.
size_t read_upload_line(UploadSource& in, char* buffer, size_t size, UploadStatus& status);

// The bytes of a part up to its terminator ("\r\n" + the delimiter), at
// most size at a time. matched carries how much of the terminator the
// last call saw at its end; it starts at 0 for each part.
size_t read_upload_data(UploadSource& in, char* buffer, size_t size, const std::string& terminator, size_t& matched,
                        UploadStatus& status);

struct UploadLimits {
    uint64_t file_bytes = 256ull << 20;  // a file larger than this ends the parse
    size_t field_bytes = 4u << 20;       // an ordinary field longer than this ends it
    int fields = 1000;                   // at most this many fields are taken
};

// Parses a multipart body of length bytes (0: the value of CONTENT_LENGTH)
// from in; puts the fields at the front of fields. Files are stored in a
// new folder inside folder_base (remembered for removal at the end of the
// engine call); without a folder base, the name + ".uploaded_file" in the
// current folder. may_store, when given, is asked before each file is
// stored (the fields read so far are in fields): a file it refuses ends
// the parse unstored. Returns why a chosen file could not be stored (it is
// then not among the fields), or the empty string.
std::string parse_upload(int64_t length, FILE* in, const string& folder_base, ListOf& fields,
                         const UploadLimits& limits = UploadLimits(),
                         const std::function<bool()>& may_store = std::function<bool()>());
