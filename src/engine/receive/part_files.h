// The one way a part reaches a file. Named parts are stored in the extract
// folder while the message is parsed: the decoded bytes go to the part's
// file as they come, so a part of any size costs no more memory than a
// line. A part a consumer kept in memory goes the same way afterwards
// (write_attachment_file). Names are taken as every stored part's are
// (stored_names: never one written twice in a run); each file is written
// new beside its name and put in place whole (platform/fresh_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_sink.h"
#include "base/text_string.h"
#include "retrieve/message_parser.h"

class FreshFile;

class PartFiles : public MessageEvents {
public:
    // text_all: every part is stored as text ("-text"), CR LF becoming LF.
    PartFiles(const string& directory, bool text_all, bool unique);
    ~PartFiles() override;
    PartFiles(const PartFiles&) = delete;
    PartFiles& operator=(const PartFiles&) = delete;

    ByteSink* part_begins(const PartHeader& part) override;
    string part_ends(bool kept) override;
    // The parse ended inside a part: its unfinished file is removed.
    void abandon();
    // Whether a part of the message since the last call could not be stored
    // (the reason is on the error stream); the next message starts clean.
    bool take_failure();

private:
    class Writer : public ByteSink {
    public:
        explicit Writer(PartFiles& owner) : owner_(owner) {}
        void write(const char* bytes, size_t length) override { owner_.write(bytes, length); }
        char* lend(size_t n, size_t& room) override { return owner_.lend(n, room); }
        void lent_written(size_t n) override { owner_.lent_written(n); }

    private:
        PartFiles& owner_;
    };

    void write(const char* bytes, size_t length);
    char* lend(size_t n, size_t& room);
    void lent_written(size_t n);
    bool open();
    void put(const char* bytes, size_t length);
    void flush_block();
    void write_failed(const std::string& reason);
    bool close_file();

    static constexpr size_t block_size = 256 * 1024;

    string directory_;
    bool text_all_, unique_;
    Writer writer_{*this};
    // The part being stored.
    string name_, path_;
    std::unique_ptr<FreshFile> file_;
    std::unique_ptr<char[]> block_;
    size_t used_ = 0;
    bool text_ = false, named_by_id_ = false, opened_ = false, part_failed_ = false, cr_pending_ = false;
    bool failed_ = false;
};

// Stores one part kept in memory in directory under name (made unique with
// unique set, "-unique", and always when the run has written that name
// before: name changes to the name used); with text set its CR LF line
// ends become LF. False, with the reason on the error stream, when it could
// not be written.
bool write_attachment_file(const string& directory, string& name, const char* data, size_t length, bool text,
                           bool unique);
