// The list file: what is written back reads back as the same entries, and
// subscribing or leaving changes no other subscriber. Also the names a
// fetch request may use, and the failure-report reader on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/listserv/failure_report.h"
#include "engine/listserv/fetch_folder.h"
#include "engine/listserv/list_file.h"

namespace {

// Entries must match pairwise in text and kind, so order counts and the counts must be equal
// first.
bool same_entries(const SubscriberList& a, const SubscriberList& b)
{
    if (a.entries().size() != b.entries().size()) return false;
    for (size_t i = 0; i < a.entries().size(); ++i)
        if (a.entries()[i].text != b.entries()[i].text || a.entries()[i].kind != b.entries()[i].kind) return false;
    return true;
}

// Writes the list out with file_text and parses that text into a fresh list, so the result holds
// only what survives a save and a load.
SubscriberList reread(const SubscriberList& list)
{
    std::string text = list.file_text();
    SubscriberList again;
    again.parse(text.data(), text.size());
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    SubscriberList list;
    list.parse(text, size);
    if (!same_entries(list, reread(list))) std::abort();

    const std::string address = "fuzz@test.example";
    // Taken before the address joins: after subscribing, and again after leaving, each followed by
    // a save and reread, recipients for the address must stay exactly this.
    std::string others = list.recipients(address);
    SubscriberList joined = list;
    joined.subscribe(address);
    SubscriberList after_join = reread(joined);
    if (!after_join.is_subscriber(address) || after_join.recipients(address) != others) std::abort();
    SubscriberList left = after_join;
    left.unsubscribe(address);
    SubscriberList after_leave = reread(left);
    if (after_leave.is_subscriber(address) || after_leave.recipients(address) != others) std::abort();

    std::string subject(text, size);
    // Unless refused, the name has no slash or backslash and at most 1023 bytes, and the subject
    // holds no "..".
    FetchRequest request = fetch_request(subject);
    if (!request.refused && (request.name.find_first_of("/\\") != std::string::npos ||
                             subject.find("..") != std::string::npos || request.name.size() > 1023))
        std::abort();
    // Copied so the report reader gets a NUL-terminated text.
    std::string terminated(text, size);
    FailureReport report = read_failure_report(terminated.c_str());
    // The recipient read from any text stays one line of at most 1023 bytes.
    if (report.recipient.size() > 1023 || report.recipient.find_first_of("\r\n") != std::string::npos) std::abort();
    return 0;
}
