// The "-meter:" file: the percentage of the message sent so far, written
// as the composer reports it, at most once a second, and the last report
// (100, once the whole was written) whenever it comes; and the terminal's
// progress line, when the run shows one.
#pragma once

#include "base/text_string.h"
#include "send/message_composer.h"
#include "send/progress_line.h"

class ProgressMeter : public ProgressListener {
public:
    explicit ProgressMeter(const string& path) : path_(path) {}
    int progress(int percent) override;
    void progress_bytes(uint64_t done, uint64_t total) override;
    void progress_done() override;
    bool wanted() const override { return !path_.empty() || (line && line->active()); }

    // The terminal's line, or null.
    ProgressLine* line = nullptr;

private:
    string path_;  // empty: nothing is written
    long last_write_ = 0;
};
