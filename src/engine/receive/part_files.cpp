#include "engine/receive/part_files.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "engine/receive/stored_names.h"
#include "platform/paths.h"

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
    : directory_(directory), text_all_(text_all), unique_(unique)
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
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
        error_stream << "Could not create attachment file: '" << path_ << "': " << std::strerror(errno) << "\r\n";
        part_failed_ = failed_ = true;
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, 65536);
    return true;
}

void PartFiles::put(const char* bytes, size_t length)
{
    if (length && !part_failed_ && std::fwrite(bytes, 1, length, file_) != length) {
        error_stream << "Could not write attachment file: '" << path_ << "': " << std::strerror(errno) << "\r\n";
        part_failed_ = failed_ = true;
    }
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
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok && !part_failed_) {
        error_stream << "Could not write attachment file: '" << path_ << "': " << std::strerror(errno) << "\r\n";
        part_failed_ = failed_ = true;
    }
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
    bool had_file = file_ != nullptr;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (had_file) remove_file(path_.c_str());
}

bool PartFiles::take_failure()
{
    bool failed = failed_;
    failed_ = false;
    return failed;
}
