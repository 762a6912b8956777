#include "engine/receive/json_view.h"

#include <string>
#include <vector>

#include "engine/core/stored_names.h"
#include "platform/paths.h"

void JsonView::login_refused()
{
    record_.login_refused(reader_);
    inner_.login_refused();
}

int JsonView::begin(int result)
{
    record_.note_connection(reader_);
    return inner_.begin(result);
}

void JsonView::count(int messages, uint64_t bytes, bool imap)
{
    record_.note_connection(reader_);
    record_.count(messages, bytes);
    inner_.count(messages, bytes, imap);
}

void JsonView::count_returned(int messages, uint64_t bytes)
{
    record_.note_connection(reader_);
    record_.count_returned(messages, bytes);
    inner_.count_returned(messages, bytes);
}

ShownOutcome JsonView::message(const ParsedMessage& message, const ShownMessage& m)
{
    // The "-file:" file is appended to: the message's share is what it grew by.
    auto output_size = [this]() -> int64_t {
        int64_t size = output_file_.empty() ? 0 : file_size(output_file_.c_str());
        return size > 0 ? size : 0;
    };
    int64_t output_before = output_size();
    ShownOutcome shown = inner_.message(message, m);
    std::vector<RunRecord::ShownFile> files;
    int64_t appended = output_size() - output_before;
    if (appended > 0) files.push_back({output_file_.c_str(), static_cast<long long>(appended)});
    // The other files are the names the run claimed since the last message:
    // the parts stored while the message was parsed and those the inner view
    // wrote. A name claimed but not written (a failed part) is left out.
    for (const std::string& path : stored_names().claimed_since(files_mark_)) {
        int64_t size = file_size(path.c_str());
        if (size >= 0) files.push_back({path, static_cast<long long>(size)});
    }
    files_mark_ = stored_names().claimed();
    if (!m.stored.file.empty()) files.insert(files.begin(), {m.stored.file, m.stored.size});
    // The values as the report shows them ("[no subject]", "[unknown]").
    record_.message_shown(m.number, m.uid, m.size, message.sender(), message.subject_or_default(),
                          message.date_or_unknown(), files, shown.report.stored && !m.parts_failed);
    return shown;
}

void JsonView::part(const imap_part& part)
{
    const string& name = part.name.empty() ? part.filename : part.name;
    record_.body_part(part.part_number, part.content_type, name, static_cast<long long>(part.size));
    if (show_parts_) inner_.part(part);
}

void JsonView::outcome(int number, bool deleted, const char* reason)
{
    record_.outcome(number, deleted, reason);
    inner_.outcome(number, deleted, reason);
}

void JsonView::not_stored(int number, const std::string& file)
{
    record_.not_stored(number, file);
    inner_.not_stored(number, file);
}

void JsonView::end(int result)
{
    if (reader_.connected()) record_.note_connection(reader_);
    inner_.end(result);
}
