/*
 * Implements the receive view callbacks as plain text, with every choice driven by the shared
 * options it holds by reference. count writes the waiting-messages line once. message writes one
 * message as its sequence number, separator, header lines and body. message_end closes a message.
 * part prints one body-structure line. A failed header write sets end_run and skips the body.
 */
#include "engine/receive/text_report.h"

#include <cstdio>

#include "base/report_text.h"
#include "base/text_stream.h"
#include "engine/core/labels.h"

namespace {

bool delete_mode(const OptionState& o) { return o.rm || o.unrm; }

}  // namespace

void TextReport::count(int messages, uint64_t bytes, bool)
{
    // The count line appears only when no list pattern, raw, delete or masq mode is set; HTML or
    // quiet runs show it only with brief too.
    bool wanted = (!o_.html || o_.brief) && o_.list_pattern.empty() && !o_.raw && !delete_mode(o_) &&
                  o_.masq.empty() && (!o_.quiet || o_.brief);
    if (!wanted) return;
    report_stream << label("STRING_Thereare") << " " << messages << " " << label("STRING_Messageswaiting") << " ("
                  << static_cast<long long>(bytes) << " bytes)\r\n";
}

ShownOutcome TextReport::message(const ParsedMessage& message, const ShownMessage& m)
{
    ShownOutcome shown;
    if (!o_.raw && !o_.quiet) report_stream << m.sequence << ". ";
    if (!o_.sep.empty() && o_.file.empty()) report_stream << o_.sep << "\n";
    // Header lines are skipped for replies, forwards, raw and quiet runs.
    if (!o_.reply && !o_.forward && !o_.raw && !o_.quiet && !write_header_lines(o_, message, m.size, m.send_receipt)) {
        shown.end_run = true;
        return shown;
    }
    if (!o_.brief && !o_.raw && !o_.quiet) report_stream << "\r\n";
    shown.report = write_message_body(o_, message, *m.output);
    return shown;
}

void TextReport::message_end()
{
    if (!o_.quiet) report_stream << "\r\n";
}

// A line on standard output: the name parameter, or else the file name of
// the disposition.
void TextReport::part(const imap_part& part)
{
    // The report stream is flushed before printing straight to stdout, so buffered report text is
    // not left behind this line.
    report_stream.flush();
    const string& name = part.name.empty() ? part.filename : part.name;
    std::printf("part:%s,MIME=%s,charset=%s,encoding=%s,%s,name=%s,size=%lld\n",
                report_safe(part.part_number).c_str(), report_safe(part.content_type).c_str(),
                report_safe(part.charset).c_str(), report_safe(part.encoding).c_str(),
                report_safe(part.disposition).c_str(), report_safe(name).c_str(), static_cast<long long>(part.size));
    std::fflush(stdout);
}
