/*
 * Recognizes delivery-failure reports and pulls the failure's details out of their text.
 * is_failure_report looks only at the subject and the sender. read_failure_report scans the
 * report's text for its Action, Status and Final-Recipient labels, and failure_class sorts the
 * status code it found.
 */
#include "engine/listserv/failure_report.h"

#include <cctype>
#include <cstring>

#include "base/nocase.h"
#include "base/text_utils.h"
#include "engine/listserv/list_file.h"

namespace {

constexpr size_t max_recipient = 1023;
// "5.1.1" and the like: a class, a subject and a detail of up to 3 digits.
constexpr size_t max_status = 11;

const char* const report_subjects[] = {"Returned mail", "Undeliverable"};
const char* const report_senders[] = {"Mail delivery"};
const char* const report_sender_marks[] = {"MAILER-DAEMON"};

bool begins_with(const string& text, const char* prefix)
{
    return nocase_compare_n(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

const char* skip_space(const char* p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The first label at the start of a line, or null.
const char* line_label(const char* text, const char* label)
{
    // Keeps searching past matches inside a line, so "X-Status:" is passed over for a later line
    // that begins with "Status:".
    for (const char* p = text; (p = find_nocase(p, label)) != nullptr; ++p)
        if (p == text || p[-1] == '\n' || p[-1] == '\r') return p;
    return nullptr;
}

bool status_shape(const std::string& status)
{
    int dots = 0;
    size_t digits = 0;
    for (char c : status) {
        if (c == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = 0;
        } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    // Exactly three groups of one to three digits: "5.1.1" and "4.4.7" pass, "5.1" and "5..1" do
    // not.
    return dots == 2 && digits > 0;
}

}  // namespace

FailureClass failure_class(const std::string& status)
{
    if (!status_shape(status)) return FailureClass::unknown;
    if (status[0] == '4') return FailureClass::delay;
    if (status[0] != '5') return FailureClass::unknown;
    // 5.7.x is taken as policy before any other 5 counts as permanent; a status such as "2.0.0" is
    // unknown.
    return status.compare(0, 4, "5.7.") == 0 ? FailureClass::policy : FailureClass::permanent;
}

bool is_failure_report(const string& subject, const string& sender)
{
    for (const char* s : report_subjects)
        if (begins_with(subject, s)) return true;
    for (const char* s : report_senders)
        if (begins_with(sender, s)) return true;
    for (const char* s : report_sender_marks)
        if (find_nocase(sender.c_str(), s)) return true;
    return false;
}

FailureReport read_failure_report(const char* text)
{
    FailureReport report;
    if (!text) return report;
    const char* action = find_nocase(text, "Action:");
    if (!action) return report;
    report.has_action = true;
    // skip_space also passes line ends, so a value on the following line is read.
    const char* value = skip_space(action + std::strlen("Action:"));
    // Only the first six letters are compared, without case.
    report.failed = nocase_compare_n(value, "failed", 6) == 0;
    if (const char* status = line_label(text, "Status:")) {
        const char* p = skip_blanks(status + std::strlen("Status:"));
        // The code stops at a blank, a line end or a '(' comment, and at most 11 characters are
        // kept.
        size_t n = std::strcspn(p, " \t\r\n(");
        report.status.assign(p, n < max_status ? n : max_status);
    }
    const char* label = find_nocase(text, "Final-Recipient:");
    // Without a Final-Recipient the report keeps its action and status, with an empty recipient.
    if (!label) return report;
    const char* p = skip_blanks(label + std::strlen("Final-Recipient:"));
    if (nocase_compare_n(p, "RFC822;", 7) == 0) p = skip_blanks(p + 7);
    size_t n = std::strcspn(p, "\r\n");
    report.recipient = entry_address(std::string(p, n < max_recipient ? n : max_recipient));
    return report;
}
