#include "engine/receive/part_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/nocase.h"
#include "base/report_text.h"
#include "base/text_stream.h"
#include "engine/core/stored_names.h"
#include "platform/fresh_file.h"

namespace {

// As the report judges a part's type: its Content-Type up to the first
// ';' or line end, "text/plain" when it has none.
bool text_type(const string& content_type)
{
    std::string type(content_type.c_str(), std::strcspn(content_type.c_str(), ";\r\n"));
    if (type.empty()) return true;
    return nocase_compare_n(type.c_str(), "text", 4) == 0 || nocase_compare(type.c_str(), "message/rfc822") == 0;
}

}  // namespace

PartFiles::PartFiles(const string& directory, bool text_all, bool unique)
    : directory_(directory), text_all_(text_all), unique_(unique), block_(new char[block_size])
{
}

PartFiles::~PartFiles() { abandon(); }

ByteSink* PartFiles::part_begins(const PartHeader& part)
{
    abandon();
    name_ = part.name;
    named_by_id_ = part.named_by_id;
    text_ = text_all_ || text_type(part.type);
    opened_ = part_failed_ = cr_pending_ = false;
    return &writer_;
}

// The file is opened at the first byte: a part named by its Content-ID
// that has none leaves no file.
bool PartFiles::open()
{
    opened_ = true;
    path_ = stored_names().claim(directory_, name_, unique_);
    file_.reset(new FreshFile(path_.c_str(), 0666));
    if (!file_->is_open()) {
        error_stream << "Could not create attachment file: '" << report_safe(path_)
                     << "': " << file_->reason().c_str() << "\r\n";
        file_.reset();
        part_failed_ = failed_ = true;
        return false;
    }
    used_ = 0;
    return true;
}

// Bytes gather in the block and go to the file a block at a time: a part
// of the usual size is one write.
void PartFiles::put(const char* bytes, size_t length)
{
    while (length && !part_failed_) {
        if (used_ == block_size) flush_block();
        size_t n = std::min(length, block_size - used_);
        std::memcpy(block_.get() + used_, bytes, n);
        used_ += n;
        bytes += n;
        length -= n;
    }
}

void PartFiles::flush_block()
{
    if (used_ == 0 || part_failed_) return;
    bool written = file_->write(block_.get(), used_);
    used_ = 0;
    if (!written) write_failed(file_->reason());
}

void PartFiles::write_failed(const std::string& reason)
{
    error_stream << "Could not write attachment file: '" << report_safe(path_) << "': " << reason.c_str() << "\r\n";
    part_failed_ = failed_ = true;
}

// A part kept as it is (not text) may be decoded straight into the
// block. The file is still opened only when bytes come: until then the
// loan is the block's start, where open() begins.
char* PartFiles::lend(size_t n, size_t& room)
{
    if (text_ || part_failed_) return nullptr;
    if (opened_ && block_size - used_ < n) flush_block();
    size_t at = opened_ ? used_ : 0;
    if (part_failed_ || block_size - at < n) return nullptr;
    room = block_size - at;
    return block_.get() + at;
}

void PartFiles::lent_written(size_t n)
{
    if (n == 0 || part_failed_) return;
    if (!opened_ && !open()) return;
    used_ += n;
}

// A text part's CR LF becomes LF, also where a piece ends between the two.
void PartFiles::write(const char* bytes, size_t length)
{
    if (length == 0) return;
    if (!opened_ && !open()) return;
    if (part_failed_) return;
    if (!text_) return put(bytes, length);
    size_t from = 0;
    if (cr_pending_) {
        cr_pending_ = false;
        if (bytes[0] != '\n') put("\r", 1);
    }
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != '\r') continue;
        if (i + 1 == length) {
            put(bytes + from, i - from);
            cr_pending_ = true;
            return;
        }
        if (bytes[i + 1] == '\n') {
            put(bytes + from, i - from);
            from = i + 1;
        }
    }
    put(bytes + from, length - from);
}

bool PartFiles::close_file()
{
    if (!file_) return !part_failed_;
    if (cr_pending_ && !part_failed_) put("\r", 1);
    cr_pending_ = false;
    flush_block();
    bool whole = file_->commit();
    std::string reason = file_->reason();
    file_.reset();
    if (!whole && !part_failed_) write_failed(reason);
    return !part_failed_;
}

string PartFiles::part_ends(bool kept)
{
    if (!kept) {
        abandon();
        return string();
    }
    if (!opened_) {
        if (named_by_id_) return string();  // nothing to store, nothing to name
        open();                              // an empty part of a name is an empty file
    }
    close_file();
    opened_ = false;
    return name_;
}

void PartFiles::abandon()
{
    if (!opened_) return;
    opened_ = false;
    file_.reset();  // a file not put in place is removed
    used_ = 0;
}

bool PartFiles::take_failure()
{
    bool failed = failed_;
    failed_ = false;
    return failed;
}

bool write_attachment_file(const string& directory, string& name, const char* data, size_t length, bool text,
                           bool unique)
{
    PartFiles files(directory, text, unique);
    PartHeader part;
    part.name = name;
    part.type = text ? "text/plain" : "application/octet-stream";
    ByteSink* sink = files.part_begins(part);
    sink->write(data, length);
    string used = files.part_ends(true);
    if (!used.empty()) name = used;
    return !files.take_failure();
}
