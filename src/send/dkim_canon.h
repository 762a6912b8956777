// The "relaxed" canonical forms of DKIM (RFC 6376 3.4.2 and 3.4.4): a
// header field as it is signed, and the body hashed as it passes, in one
// pass and a fixed block of memory whatever its size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <openssl/evp.h>

// One header field as signed: its name in lower case, no blank around the
// colon, the value unfolded, each run of blanks one space, none at either
// end, then CR LF. field: the whole field as it stands, folds included,
// without its final line end.
std::string dkim_relaxed_header(const std::string& field);

// The fields of a header block (lines ended by CR LF, no empty line), each
// with its continuation lines and without its last line end.
std::vector<std::string> header_fields(const std::string& block);

// A field's name: what stands before its colon.
std::string header_field_name(const std::string& field);

// Bytes in base64 on one line, as a tag value takes them.
std::string dkim_base64(const void* bytes, size_t count);

// The SHA-256 hash of a body in relaxed form: blanks at a line's end
// dropped, other runs of blanks one space, empty lines at the end dropped,
// and a last line that has no line end given one. Bytes may come in
// pieces split anywhere.
class DkimBodyHash {
public:
    DkimBodyHash();
    ~DkimBodyHash();
    DkimBodyHash(const DkimBodyHash&) = delete;
    DkimBodyHash& operator=(const DkimBodyHash&) = delete;

    void update(const char* data, size_t length);
    // The hash in base64 (as bh= takes it); nothing may follow.
    std::string finish();

private:
    void content(const char* data, size_t length);
    void end_line();
    void emit(const char* data, size_t length);
    void flush();

    EVP_MD_CTX* ctx_;
    bool blank_ = false;     // blanks wait: one space if the line goes on
    bool has_text_ = false;  // the current line holds something
    bool cr_ = false;        // a CR waits for its LF
    unsigned long long empty_lines_ = 0;  // written only when text follows them
    size_t used_ = 0;
    char block_[16384];
};
