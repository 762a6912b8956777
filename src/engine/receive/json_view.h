// The receive run as a JSON record ("-json:"): a view that wraps the view
// that shows the run (the text report, or the web-mail page) and records
// what passes through it, so the report and whatever the inner view writes
// ("-file:", part files) stay exactly as they are without the record. The
// run's driver puts it around the view it picked (engine/run/drivers.cpp).
#pragma once

#include <cstddef>

#include "engine/core/run_record.h"
#include "engine/receive/receive_view.h"
#include "retrieve/read_mail.h"

class JsonView : public ReceiveView {
public:
    // show_parts: body-structure lines still go to standard output (not
    // when the record itself is written there). output_file: the "-file:"
    // file each message is appended to, or empty.
    JsonView(ReceiveView& inner, RunRecord& record, ReadMail& reader, bool show_parts, const string& output_file)
        : inner_(inner), record_(record), reader_(reader), show_parts_(show_parts), output_file_(output_file)
    {
    }

    bool admit() override { return inner_.admit(); }
    void login_refused() override;
    void unreachable() override { inner_.unreachable(); }
    int begin(int result) override;
    int download() override { return inner_.download(); }
    List<string>* folders() override { return inner_.folders(); }
    bool folder_counts_wanted() const override { return inner_.folder_counts_wanted(); }
    void folder_counts(const string& name, uint32_t messages, uint32_t unseen) override
    {
        inner_.folder_counts(name, messages, unseen);
    }
    const MailboxChange* change() const override { return inner_.change(); }
    void changed(const ChangeOutcome& outcome) override { inner_.changed(outcome); }
    void count(int messages, uint64_t bytes, bool imap) override;
    void count_returned(int messages, uint64_t bytes) override;
    void window(int count, bool sorted, int& first, int& last) override { inner_.window(count, sorted, first, last); }
    void messages_begin() override { inner_.messages_begin(); }
    bool part_bytes_wanted() const override { return inner_.part_bytes_wanted(); }
    ShownOutcome message(const ParsedMessage& message, const ShownMessage& m) override;
    void message_end() override { inner_.message_end(); }
    void part(const imap_part& part) override;
    void outcome(int number, bool deleted, const char* reason) override;
    void not_stored(int number, const std::string& file) override;
    void end(int result) override;

private:
    ReceiveView& inner_;
    RunRecord& record_;
    ReadMail& reader_;
    bool show_parts_;
    string output_file_;
    size_t files_mark_ = 0;  // the stored names counted before this message
};
