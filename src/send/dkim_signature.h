// DKIM signatures (RFC 6376, relaxed/relaxed; RFC 8463 for Ed25519): the
// header fields a signature covers, the data signed, the DKIM-Signature
// field folded at 78 characters, and the sink that takes a message as the
// receiver will see it (its header kept, its body hashed as it passes).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "base/byte_sink.h"
#include "send/dkim_canon.h"
#include "send/dkim_key.h"

// The names h= lists for a header: each field of the signed set (From, To,
// Cc, Subject, Date, Message-ID, MIME-Version, Content-Type, Reply-To,
// In-Reply-To, References, List-*) as many times as it is present, and
// From once more, so that no From can be added above the signed one.
std::vector<std::string> dkim_signed_names(const std::vector<std::string>& fields);

// The data a signature signs: the fields h= names in relaxed form, each
// name taking the last of its fields not yet taken (a name with none left
// adds nothing), then signature_field (the DKIM-Signature field with an
// empty b=) relaxed, without its line end.
std::string dkim_header_data(const std::vector<std::string>& fields, const std::vector<std::string>& names,
                             const std::string& signature_field);

// The DKIM-Signature field of key over a header (its fields) and a body
// hash, made at time now, with its line end: false, with the reason in
// why, when the header has no From or the key does not sign.
bool dkim_signature_field(const DkimKey& key, const std::vector<std::string>& fields, const std::string& body_hash,
                          std::time_t now, std::string& field, std::string& why);

// Takes a message in its wire form (CR LF line ends, leading dots doubled)
// and undoes the doubling: keeps its header block (up to max_header bytes)
// and hashes its body. A header larger than that fails the sink.
class DkimMessageSink : public ByteSink {
public:
    static constexpr size_t max_header = 1u << 20;
    void write(const char* data, size_t length) override;
    // The header's fields and the body's hash, once all was written.
    std::vector<std::string> fields() const { return header_fields(header_); }
    std::string body_hash() { return body_.finish(); }

private:
    void body_bytes(const char* data, size_t length);
    std::string header_;
    DkimBodyHash body_;
    bool in_body_ = false;
    bool line_start_ = true;
    bool header_cr_ = false;  // in the header, a CR that began a line (the empty line's)
};
