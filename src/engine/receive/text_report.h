// The receive run as text on the report stream: the count line, each
// message's header lines and body (or the "-file:" file), the lines of a
// body structure.
#pragma once

#include "engine/options/option_state.h"
#include "engine/receive/receive_view.h"

class TextReport : public ReceiveView {
public:
    explicit TextReport(const OptionState& o) : o_(o) {}
    int begin(int result) override { return result; }
    void count(int messages, uint64_t bytes, bool imap) override;
    // PGP armour is decrypted from the part's bytes.
    bool part_bytes_wanted() const override { return o_.pgp != 0; }
    ShownOutcome message(const ParsedMessage& message, const ShownMessage& m) override;
    void message_end() override;
    void part(const imap_part& part) override;

private:
    const OptionState& o_;
};
