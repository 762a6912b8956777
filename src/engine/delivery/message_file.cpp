// Message description files: a sequence of described messages ("-import"),
// or one complete message whose envelope comes from its header ("-relay",
// "-t").
#include "engine/delivery/message_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/core/run_state.h"
#include "engine/delivery/address_list.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/directory_addresses.h"
#include "engine/delivery/exchangers.h"
#include "engine/options/option_state.h"
#include "platform/paths.h"

namespace {

// One described message as read so far; finish sends it and reset empties it.
struct Message {
    std::string from, reply_to, to, cc, bcc, subject, organization, date, body;
    int priority = 0;
    int attachments = 0;
};

// Puts a comma between entries and ignores an empty addition, so joining "a" and "b" gives "a,b".
void join(std::string& list, const std::string& more)
{
    if (more.empty()) return;
    if (!list.empty()) list += ",";
    list += more;
}

std::string translated(const std::string& value)
{
    bool found = false;
    return translate_address_list(value.c_str(), found).c_str();
}

enum class Field { to, cc, bcc, to_list, cc_list, bcc_list, from, reply_to, subject, organization, importance, date,
                   file_item, file_object };

struct KeywordRow {
    const char* keyword;
    Field field;
};

// Rows are tried in order against each line's start, without regard to case. A Newsgroups line
// fills To just as a To line does. "To:" never matches "Tolist:" because their third characters
// differ.
const KeywordRow keyword_rows[] = {
    {"Newsgroups:", Field::to},       {"To:", Field::to},          {"Cc:", Field::cc},
    {"Bcc:", Field::bcc},             {"Tolist:", Field::to_list}, {"Cclist:", Field::cc_list},
    {"Bcclist:", Field::bcc_list},    {"From:", Field::from},      {"Reply-To:", Field::reply_to},
    {"Subject:", Field::subject},     {"Organization:", Field::organization},
    {"Importance:", Field::importance}, {"Date:", Field::date},    {"File Item:", Field::file_item},
    {"File Object:", Field::file_object},
};

bool is_fold(char c) { return c == '\t' || c == ' '; }

// The text with the Bcc lines of its header (and their continuations) left
// out; the body is untouched.
std::string without_bcc_lines(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    bool dropping = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        size_t length = end - at;
        bool blank = length == 1 || (length == 2 && text[at] == '\r');
        if (blank) break;  // the header ends here
        // A line beginning with a tab or blank continues the one before and keeps its decision, so
        // a folded Bcc line goes with it: the lines "To: a", "Bcc: b", " c" leave only "To: a".
        if (!is_fold(text[at])) dropping = nocase_compare_n(text.c_str() + at, "Bcc:", 4) == 0;
        if (!dropping) out.append(text, at, length);
        at = end;
    }
    // The blank line and everything after it are copied unchanged; with no blank line the whole
    // text was header.
    out.append(text, at, std::string::npos);
    return out;
}

// Reads the description text line by line and sends each message as soon as it is complete,
// counting the results in outcome_. It sends through the run's current transport, which it holds
// by reference for its whole life.
class Reader {
public:
    Reader(const OptionState& o, RunState& run, int timeout, bool relay, const std::string& text, int count,
           const string& to, const string& cc, const string& bcc, const DirectoryRecipients& directory)
        : relay_(relay), text_(text), count_(count), to_(to), cc_(cc), bcc_(bcc), directory_(directory), o_(o),
          rs_(run), timeout_(timeout), t_(run.current_transport())
    {
    }

    MessageFileOutcome run()
    {
        Message m;
        bool header = true;
        std::string line;
        while (next_line(line)) {
            // In relay mode only the header is parsed, for the envelope; body lines are skipped
            // here because the body is taken from the whole text after the loop.
            if (relay_) {
                if (header) {
                    join_folded(line);
                    if (line.empty()) {
                        header = false;
                        continue;
                    }
                    keyword(line, m, true);
                }
                continue;  // the body is relayed whole, a "." line included
            }
            if (header) {
                // Import mode reads header keywords until "Contents:", then body lines until
                // "Message:". That line sends the message so far and starts a new one; the last
                // message is sent after the loop.
                if (starts_with(line, "Contents:")) header = false;
                else keyword(line, m, true);
                continue;
            }
            if (starts_with(line, "Message:")) {
                finish(m);
                m = Message();
                header = true;
                continue;
            }
            // In the body only attachment keywords are applied; any other line, keyword-like or
            // not, joins the body with CRLF.
            if (!keyword(line, m, false)) m.body += line + "\r\n";
        }
        // The whole input: nothing of it is cut; with "-t" its Bcc lines,
        // which gave recipients, are not shown to all of them.
        if (relay_) m.body = o_.relay_host.empty() ? without_bcc_lines(text_) : text_;
        // With an empty import text this finishes an empty message, which the checks refuse for
        // its missing From.
        finish(m);
        return outcome_;
    }

private:
    static bool starts_with(const std::string& line, const char* keyword)
    {
        return nocase_compare_n(line.c_str(), keyword, std::strlen(keyword)) == 0;
    }

    bool next_line(std::string& line)
    {
        // pos_ moves past the newline, and the last line may lack one. A trailing CR is dropped,
        // and every line read is echoed to the report with its length.
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++line_number_;
        report_stream << "GOT [" << static_cast<long>(line.size()) << "]: '" << line.c_str() << "'\r\n";
        return true;
    }

    // Relay header lines continued by lines that begin with a tab or a blank
    // (a To line folded either way names every recipient). The
    // echo shows the joined line so far, its first KiB only: a header of
    // many folds must not make the report grow with the square of it.
    void join_folded(std::string& line)
    {
        // Each following line that starts with a tab or blank is appended as it is, with its
        // leading whitespace kept; it also counts in line_number_.
        while (pos_ < text_.size() && is_fold(text_[pos_])) {
            std::string more;
            next_line(more);
            line += more;
            report_stream << "GOT2: '";
            report_stream.write(line.data(), line.size() < max_echo ? line.size() : max_echo);
            report_stream << (line.size() > max_echo ? "...'\r\n" : "'\r\n");
        }
    }

    // Applies a keyword line; false when the line holds none.
    bool keyword(const std::string& line, Message& m, bool in_header)
    {
        for (const KeywordRow& row : keyword_rows) {
            if (!starts_with(line, row.keyword)) continue;
            bool attachment = row.field == Field::file_item || row.field == Field::file_object;
            // Outside the header only File Item and File Object count; any other keyword returns
            // false there, so the line joins the body.
            if (!in_header && !attachment) return false;
            std::string value = line.substr(std::strlen(row.keyword));
            // A value of " a@x  " after the keyword becomes "a@x"; leading blanks and tabs go, but
            // only trailing blanks are removed.
            size_t b = value.find_first_not_of(" \t");
            value = b == std::string::npos ? "" : value.substr(b);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            apply(row.field, value, m);
            return true;
        }
        return false;
    }

    void apply(Field field, const std::string& value, Message& m)
    {
        // With a relay host, Cc and Bcc lines are ignored and only To lines give recipients; with
        // "-t" all three do.
        bool plain_relay = relay_ && !o_.relay_host.empty();  // "-relay", "-relay:"; not "-t"
        switch (field) {
        case Field::to: join(m.to, translated(value)); break;
        case Field::cc: if (!plain_relay) join(m.cc, translated(value)); break;
        case Field::bcc: if (!plain_relay) join(m.bcc, translated(value)); break;
        case Field::to_list: join(m.to, read_address_list(value.c_str(), o_.hash != 0).c_str()); break;
        case Field::cc_list: join(m.cc, read_address_list(value.c_str(), o_.hash != 0).c_str()); break;
        case Field::bcc_list: join(m.bcc, read_address_list(value.c_str(), o_.hash != 0).c_str()); break;
        case Field::from: m.from = value; break;
        case Field::reply_to: m.reply_to = value; break;
        case Field::subject: m.subject = value; break;
        case Field::organization: m.organization = value; break;
        case Field::date: m.date = value; break;
        case Field::importance:
            // High gives 1, Low 2 and Normal 3; anything else gives 0, which finish treats as no
            // priority.
            m.priority = nocase_compare(value.c_str(), "High") == 0     ? 1
                         : nocase_compare(value.c_str(), "Low") == 0    ? 2
                         : nocase_compare(value.c_str(), "Normal") == 0 ? 3
                                                                        : 0;
            break;
        case Field::file_item: attach(value.substr(0, 255), "", 0, "attachment", m); break;
        case Field::file_object: {
            char file[256] = "", location[256] = "";
            // Splits at the first '|' into file and location, each at most 255 characters; with no
            // '|' the location stays empty.
            std::sscanf(value.c_str(), "%255[^|]|%255[^\r\n]", file, location);
            attach(file, location, 1, "object", m);
            break;
        }
        }
    }

    void attach(const std::string& path, const char* location, int related, const char* kind, Message& m)
    {
        // A folder has nothing to attach: refused like a missing file.
        bool folder = is_folder(path.c_str());
        // A folder is refused before the transport is asked. The warning shows EISDIR for a folder
        // and ENOENT otherwise.
        if (folder || !t_.add_attachment(path.c_str(), location, related)) {
            error_stream << "WARNING: " << kind << " '" << path.c_str() << "' does not exist! ("
                         << (folder ? EISDIR : ENOENT) << ")\r\n";
            return;
        }
        // Related objects go to the transport only; plain attachments are also listed in the run
        // state and counted in the message.
        if (!related) {
            rs_.attachment_list.add(string(path.c_str()));
            ++m.attachments;
        }
    }

    bool connect_exchanger(const Message& m)
    {
        Route route;
        // Looks up the domain of the message's To text with the message-file style, then connects
        // on the run's SMTP port.
        return find_exchangers(o_, timeout_, address_domain(m.to.c_str()), DeliveryCaller::message_file, route) &&
               connect_route(o_, t_, route, o_.smtp_port, DeliveryCaller::message_file);
    }

    void finish(Message& m)
    {
        // Run-level recipients override the description: a To also clears Cc and Bcc, and a Cc
        // clears Bcc. So to "x" with bcc "y" sends to x, with bcc y and no Cc.
        if (!to_.empty()) {
            m.to = to_.c_str();
            m.cc.clear();
            m.bcc.clear();
        }
        if (!cc_.empty()) {
            m.cc = cc_.c_str();
            m.bcc.clear();
        }
        if (!bcc_.empty()) m.bcc = bcc_.c_str();
        // Directory addresses come after these overrides and fill only an empty field.
        directory_.fill_if_empty(m.to, m.cc, m.bcc);
        if (!relay_) {
            // Relay messages skip these checks. For imports, the first missing part (From, then
            // To, then body) is reported with the current line number, and the message counts as
            // refused.
            const char* missing = m.from.empty() ? "Missing from address, line: "
                                  : m.to.empty() ? "Missing to address, line: "
                                  : m.body.empty() ? "Missing message body, line: "
                                                   : nullptr;
            if (missing) {
                error_stream << missing << line_number_ << "\r\n";
                ++outcome_.refused;
                reset(m);
                return;
            }
        }
        // In exchanger or probe mode each message connects to its own recipients' exchanger and
        // disconnects after sending. A failed lookup or connection does not stop the send from
        // being attempted.
        bool mx = o_.mx || o_.probe;
        bool connected_here = mx && connect_exchanger(m);
        MessageComposer& c = t_.composer;
        // Only values the message gives change the composer; settings left by the run or an
        // earlier message stay otherwise.
        if (m.priority) c.priority = m.priority;
        if (!m.organization.empty()) c.organization = m.organization.c_str();
        if (!m.date.empty()) c.date_text = m.date.c_str();
        // A plain relay through a news transport gets a Newsgroups line naming the To text at the
        // start of its body.
        if (relay_ && !o_.relay_host.empty() && rs_.transport_kind == TransportKind::news)
            m.body.insert(0, "Newsgroups: " + m.to + "\r\n");
        Envelope e;
        e.from = m.from.c_str();
        e.reply_to = m.reply_to.c_str();
        e.to = m.to.c_str();
        e.cc = m.cc.c_str();
        e.bcc = m.bcc.c_str();
        e.subject = m.subject.c_str();
        bool sent = send_with_summary(o_, rs_, t_, e, m.body, count_, o_.quiet != 0);
        ++(sent ? outcome_.sent : outcome_.failed);
        // The flag passed is true only when the send succeeded and the rm option is set.
        t_.clear_attachments(sent && o_.rm);
        reset(m);
        if (connected_here) t_.disconnect();
    }

    void reset(Message& m)
    {
        rs_.attachment_list.clear();
        m = Message();
    }

    bool relay_;
    // Held by reference, so the text must outlive the Reader; read_message_file runs it at once.
    const std::string& text_;
    int count_;
    string to_, cc_, bcc_;
    const DirectoryRecipients& directory_;
    const OptionState& o_;
    RunState& rs_;
    int timeout_;  // the name server's, in seconds
    TpClient& t_;
    static constexpr size_t max_echo = 1024;
    size_t pos_ = 0;
    long line_number_ = 0;
    MessageFileOutcome outcome_;
};

}  // namespace

MessageFileOutcome read_message_file(const OptionState& o, RunState& run, int timeout, bool relay,
                                     const std::string& text, int count, const string& to, const string& cc,
                                     const string& bcc, const DirectoryRecipients& directory)
{
    return Reader(o, run, timeout, relay, text, count, to, cc, bcc, directory).run();
}
