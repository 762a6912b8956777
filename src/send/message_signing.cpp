// The composer's DKIM signing: the message written once more into a sink
// that sees it as the receiver will (the wire form, its doubled dots
// undone), and the signature fields that every later write puts first.
#include <ctime>

#include "send/dkim_signature.h"
#include "send/dot_stuffing.h"
#include "send/message_composer.h"

int MessageComposer::sign(const Envelope& e, bool lists, const char* body_text, size_t length)
{
    signatures_.clear();
    if (dkim_keys.empty()) return 1;
    if (date_.empty()) begin_message();
    DkimMessageSink seen;
    DotStuffingSink wire(seen);
    uint64_t saved_measure = measured_;  // a measure taken before still holds
    int r = write_quietly(e, lists, body_text, length, wire, true);
    measured_ = saved_measure;
    if (r <= 0) return r;
    wire.finish();
    if (wire.failed() || seen.failed()) {
        error_ = "the message's header is too large to be signed";
        return -1;
    }
    std::vector<std::string> fields = seen.fields();
    std::string body_hash = seen.body_hash();
    std::time_t now = std::time(nullptr);
    std::string all;
    for (const std::shared_ptr<const DkimKey>& key : dkim_keys) {
        std::string field, why;
        if (!dkim_signature_field(*key, fields, body_hash, now, field, why)) {
            error_ = why + ": not sent";
            return -1;
        }
        all += field;
    }
    signatures_ = all;
    return 1;
}

int MessageComposer::write_signatures()
{
    if (signatures_.empty()) return 1;
    if (trace_level && echo_stream) echo_stream->write(signatures_.data(), signatures_.size());
    out_->write(signatures_);
    count_written(signatures_.size());
    return result();
}
