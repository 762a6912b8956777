// The "-meter:" file: the percentage of the message sent so far, written
// as the composer reports it, at most once a second. A transport whose
// last report must always reach the file (the news and the IMAP upload)
// asks for the 100 to be written whenever it comes.
#pragma once

#include "base/text_string.h"
#include "send/message_composer.h"

class ProgressMeter : public ProgressListener {
public:
    ProgressMeter(const string& path, bool last_always) : path_(path), last_always_(last_always) {}
    int progress(int percent) override;

private:
    string path_;  // empty: nothing is written
    bool last_always_;
    long last_write_ = 0;
};
