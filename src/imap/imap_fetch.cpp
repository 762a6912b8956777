// The IMAP reader's FETCH answers: messages, headers and parts streamed from
// their literals straight into the message parser as the connection brings
// them, the read-ahead of a range of messages, and body structures; every
// item read from the response's argument tree.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/nocase.h"
#include "base/text_stream.h"
#include "imap/imap_body_feed.h"
#include "imap/imap_client.h"
#include "imap/imap_items.h"
#include "imap/imap_limits.h"
#include "imap/imap_parser.h"
#include "imap/imap_session.h"
#include "imap/imap_structure.h"

namespace {

// A part name for BODY[...]: digits, dots and letters only.
bool part_name_is_safe(const char* part)
{
    if (!part) return false;
    for (const char* p = part; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '.') return false;
    return std::strlen(part) < 64;
}

// The flags of a FETCH item list, as the server wrote them ("\Seen
// \Deleted"); empty when it has none.
std::string flags_of(ImapArg items)
{
    std::string flags;
    for (ImapArg flag : fetch_item(items, "FLAGS")) {
        if (flags.size() >= 1023) break;
        if (!flags.empty()) flags += ' ';
        flags += flag.text();
    }
    return flags.substr(0, 1023);
}

}  // namespace

void ImapClient::start_body_feed()
{
    body_feed_.reset(new BodyFeed(*this));
    session_->set_literal_sink(body_feed_.get(), 0);
}

bool ImapClient::body_cut_short() const { return body_feed_->cut_short(); }

// A read of a FETCH answer failed: inside the message's literal, the parse
// ends (0, and the connection is closed), else the read's own result.
int ImapClient::fetch_read_failed(int r)
{
    if (!body_feed_->cut_short() && !body_feed_->over()) return r;
    body_feed_->end_cut_short();
    body_feed_->disarm();
    close();
    return 0;
}

// Reads the answer to a FETCH up to the response that carries item for the
// wanted message: by its UID when uid is set (a UID FETCH), else message run
// of the run, by the number the server gives it when the response comes
// (an EXPUNGE on the way moves it). 1 with it in answer_. Else -1 when the
// answer completed without it (removed() when the message is gone: a UID
// FETCH answered OK without it, a number the server no longer has, or the
// server's EXPUNGEISSUED), or what fetch_read_failed says. Responses for
// other messages (a flag change the server reports by the way) are read
// past, their literals too.
int ImapClient::fetch_answer(uint32_t run, uint32_t uid, const std::string& item)
{
    // What came for another message (for the report: by number when the
    // message was asked for as one of the run), and whether anything came
    // for this one.
    long long got_other = -1;
    bool got_wanted = false;
    for (long long responses = 0; responses < static_cast<long long>(message_count) + 100000; ++responses) {
        int r = session_->read_response(answer_);
        if (r <= 0) {
            r = fetch_read_failed(r);
            if (r < 0 && !run) report_stream << "No response: " << r << "\r\n";
            return r;
        }
        uint32_t now = run ? number_now(static_cast<int>(run)) : 0;
        if (answer_.kind() != ImapResponse::Kind::untagged) {
            // Completed without the message: gone when nothing at all came
            // for it and the server says so.
            if (!got_wanted && got_other < 0 && answer_.kind() == ImapResponse::Kind::tagged) {
                bool ok = nocase_compare(std::string(answer_.status()).c_str(), "OK") == 0;
                if ((uid ? ok : now == 0) || response_code(answer_, "EXPUNGEISSUED")) {
                    session_->judge(answer_);
                    return uid ? removed(uid, true) : removed(run, false);
                }
            }
            if (got_other >= 0)
                report_stream << "Message nbr missmatch: got = " << got_other << ", expected = "
                              << static_cast<long long>(run ? now : uid) << "\r\n";
            session_->judge(answer_);
            return -1;
        }
        uint32_t n = 0, got_uid = 0;
        ImapArg items = fetch_items(answer_, n);
        if (!items) continue;
        bool has_uid = bounded_number(fetch_item(items, "UID"), 0, UINT32_MAX, got_uid);
        ImapArg value = fetch_item(items, item);
        // By UID: the answer names it, or (when its UID comes after the
        // message) it is the one that carries a message.
        bool same = uid ? (has_uid ? got_uid == uid : value.streamed()) : n == now;
        if (same && value) return 1;
        if (same) got_wanted = true;
        else got_other = run ? static_cast<long long>(n) : static_cast<long long>(got_uid);
    }
    close();
    return -1;
}

// The UID and the flags of the FETCH response in answer_ (the flags kept
// when it has none and keep_flags is set).
void ImapClient::take_fetched_items(bool keep_flags)
{
    uint32_t n = 0, value = 0;
    ImapArg items = fetch_items(answer_, n);
    last_uid = bounded_number(fetch_item(items, "UID"), 0, UINT32_MAX, value) ? value : 0;
    std::string flags = flags_of(items);
    if (!keep_flags || !flags.empty() || last_flags.empty()) last_flags = flags.c_str();
}

// A FETCH of a message (whole or its header) or of one part, by UID when
// uid is set, else of message run of the run by its number: the literal of
// its BODY[...] item goes to the parser. The caller has sent the command.
// Without run (a UID the caller names), failures are also said on the
// report stream.
int ImapClient::fetched(uint32_t run, uint32_t uid, int start_in_body, const char* encoding)
{
    const std::string item = "BODY[";
    preset_decoding(encoding);
    // A UID FETCH of one message brings no other message's body.
    body_feed_->expect(uid ? 0 : run, start_in_body);
    int r = fetch_answer(run, uid, item);
    preset_base64 = preset_qp = 0;
    body_feed_->disarm();
    if (r == 0) {
        if (!run && !start_in_body) report_stream << "Parse failed: " << r << "\r\n";
        return r;
    }
    if (r < 0) return r;
    take_fetched_items(start_in_body != 0);
    uint32_t n = 0;
    if (!fetch_item(fetch_items(answer_, n), item).streamed()) clear_results();
    if (uid && last_uid && last_uid != uid) {
        report_stream << "Message nbr missmatch: got = " << static_cast<long long>(last_uid)
                      << ", expected = " << static_cast<long long>(uid) << "\r\n";
        read_reply();
        return -1;
    }
    return read_reply();
}

// The parser's decoding for a part sent as it is stored.
void ImapClient::preset_decoding(const char* encoding)
{
    preset_base64 = encoding && nocase_compare(encoding, "base64") == 0;
    preset_qp = encoding && nocase_compare(encoding, "quoted-printable") == 0;
}

// The rest of an open FETCH of a range, read to its tagged answer and
// dropped (its literals too): another command is about to go out.
int ImapClient::drop_range()
{
    range_.close();
    body_feed_->disarm();
    for (long long responses = 0; responses < static_cast<long long>(message_count) + 100000; ++responses) {
        if (session_->read_response(answer_) <= 0) return -1;
        if (answer_.kind() != ImapResponse::Kind::untagged) {
            session_->judge(answer_);
            return 1;
        }
    }
    close();
    return -1;
}

// Message n out of the open FETCH of a range: its answer is the next one
// that carries a message. Should the range end without it, n is fetched
// on its own; should an EXPUNGE inside the answer remove it, it is given up
// and the range goes on with the next.
int ImapClient::retrieve_in_range(int n)
{
    body_feed_->expect(static_cast<uint32_t>(n), 0);
    for (long long responses = 0; responses < static_cast<long long>(message_count) + 100000; ++responses) {
        int r = session_->read_response(answer_);
        if (r <= 0) {
            range_.close();
            return fetch_read_failed(r);
        }
        uint32_t now = number_now(n);
        if (answer_.kind() != ImapResponse::Kind::untagged) {
            range_.close();
            body_feed_->disarm();
            session_->judge(answer_);
            if (!now) return removed(static_cast<uint32_t>(n), false);
            r = command("FETCH %" PRIu32 " (UID RFC822.SIZE FLAGS BODY%s[])\r\n", now, keep_unseen ? ".PEEK" : "");
            return r > 0 ? fetched(static_cast<uint32_t>(n), 0, 0, nullptr) : r;
        }
        if (!now) {
            body_feed_->disarm();
            if (!range_.taken(n) && drop_range() < 0) return -1;
            return removed(static_cast<uint32_t>(n), false);
        }
        uint32_t m = 0;
        ImapArg items = fetch_items(answer_, m);
        if (!items || m != now || !fetch_item(items, "BODY[").streamed()) continue;
        body_feed_->disarm();
        take_fetched_items(false);
        return range_.taken(n) ? 1 : read_reply();
    }
    close();
    return -1;
}

int ImapClient::retrieve(int n)
{
    removed_ = false;
    if (n < 1 || n > message_count || !connected()) return -1;
    uint32_t now = number_now(n);
    if (!now) {
        // Gone before its turn in an open range: the range goes on with the next.
        range_.pass_over(n);
        return removed(static_cast<uint32_t>(n), false);
    }
    int r = retrieve_now(n, now);
    // The message the number gave must be the one the run counted: its
    // UID, when the sizes brought it, says so.
    Entry* known = entry(static_cast<uint32_t>(n), false);
    if (r > 0 && known && known->uid && last_uid && last_uid != known->uid) {
        std::snprintf(reply, sizeof reply, "message %d is no longer the one it was (UID %" PRIu32 ", not %" PRIu32 ")",
                      n, last_uid, known->uid);
        return -1;
    }
    return r;
}

int ImapClient::retrieve_now(int n, uint32_t now)
{
    last_retrieved = n;
    if (range_.open() && !range_.next_is(n) && drop_range() < 0) return -1;
    // Messages wanted one after the other: one FETCH for all of them, each
    // read from it in turn, so no message waits for a round trip. Not once
    // a message was removed: the numbers then differ from the run's.
    // Asked for by UID when the sizes brought the UIDs: the answers still
    // name the messages by the numbers the run follows.
    int last = read_ahead_until < message_count ? read_ahead_until : message_count;
    const char* peek = retrieve_mode || keep_unseen ? ".PEEK" : "";
    if (!range_.open() && retrieve_mode == 0 && last > n && !numbers_.any_removed()) {
        uint32_t first_uid = static_cast<uint32_t>(message_uid(n)), last_uid = static_cast<uint32_t>(message_uid(last));
        int r = first_uid && last_uid > first_uid
                    ? command("UID FETCH %" PRIu32 ":%" PRIu32 " (UID RFC822.SIZE FLAGS BODY%s[])\r\n", first_uid,
                              last_uid, peek)
                    : command("FETCH %d:%d (UID RFC822.SIZE FLAGS BODY%s[])\r\n", n, last, peek);
        if (r <= 0) return r;
        range_.submit(n, last);
    }
    if (range_.next_is(n)) return retrieve_in_range(n);
    const char* section = retrieve_mode == 1 ? "HEADER" : "";
    uint32_t uid = static_cast<uint32_t>(message_uid(n));
    int r = uid ? command("UID FETCH %" PRIu32 " (UID RFC822.SIZE FLAGS BODY%s[%s])\r\n", uid, peek, section)
                : command("FETCH %" PRIu32 " (UID RFC822.SIZE FLAGS BODY%s[%s])\r\n", now, peek, section);
    if (r <= 0) return r;
    return fetched(static_cast<uint32_t>(n), uid, 0, nullptr);
}

int ImapClient::retrieve_uid(uint32_t uid)
{
    if (!connected()) return -1;
    int r = command("UID FETCH %" PRIu32 " (UID RFC822.SIZE FLAGS BODY%s[%s])\r\n", uid,
                    retrieve_mode || keep_unseen ? ".PEEK" : "",
                    retrieve_mode == 1 ? "HEADER" : "");
    if (r <= 0) return r;
    last_retrieved = static_cast<int>(uid);
    return fetched(0, uid, 0, nullptr);
}

int ImapClient::retrieve_headers_uid(uint32_t uid)
{
    return headers_only([this, uid] { return retrieve_uid(uid); });
}

// One part: "BODY[part]" or its piece "<offset.length>", by "UID FETCH uid"
// when uid is set, else of message run of the run by "FETCH" and its number.
int ImapClient::part_fetch(uint32_t run, uint32_t uid, const char* part, const char* encoding, uint32_t offset,
                           uint32_t length)
{
    message().content_type = "application/octet-stream";
    last_retrieved = static_cast<int>(run ? run : uid);
    if (!connected()) return -1;
    if (!part_name_is_safe(part)) {
        report_stream << "Not a part name: '" << (part ? part : "") << "'\r\n";
        return -1;
    }
    char piece[48] = "";
    if (length) std::snprintf(piece, sizeof piece, "<%" PRIu32 ".%" PRIu32 ">", offset, length);
    int r = command("%s %" PRIu32 " (UID BODY[%s]%s)\r\n", uid ? "UID FETCH" : "FETCH",
                    uid ? uid : number_now(static_cast<int>(run)), part, piece);
    if (r <= 0) return r;
    return fetched(run, uid, 1, encoding);
}

int ImapClient::fetch_part(int n, const char* part, const char* encoding, uint32_t offset, uint32_t length)
{
    removed_ = false;
    if (n < 1 || n > message_count) {
        message().content_type = "application/octet-stream";
        last_retrieved = n;
        return -1;
    }
    if (!number_now(n)) return removed(static_cast<uint32_t>(n), false);
    return part_fetch(static_cast<uint32_t>(n), static_cast<uint32_t>(message_uid(n)), part, encoding, offset, length);
}

int ImapClient::fetch_part_uid(uint32_t uid, const char* part, const char* encoding, uint32_t offset,
                               uint32_t length)
{
    return part_fetch(0, uid, part, encoding, offset, length);
}

int ImapClient::fetch_structure(int n)
{
    removed_ = false;
    if (n < 1 || n > message_count || !connected()) return -1;
    if (!number_now(n)) return removed(static_cast<uint32_t>(n), false);
    return structure_fetch(static_cast<uint32_t>(n), static_cast<uint32_t>(message_uid(n)));
}

int ImapClient::fetch_structure_uid(uint32_t uid)
{
    if (!connected()) return -1;
    return structure_fetch(0, uid);
}

// The body structure, by "UID FETCH uid" when uid is set, else of message
// run of the run by "FETCH" and its number.
int ImapClient::structure_fetch(uint32_t run, uint32_t uid)
{
    int r = command("%s %" PRIu32 " (UID BODYSTRUCTURE)\r\n", uid ? "UID FETCH" : "FETCH",
                    uid ? uid : number_now(static_cast<int>(run)));
    if (r <= 0) return r;
    body_feed_->disarm();
    if ((r = fetch_answer(run, uid, "BODYSTRUCTURE")) <= 0) {
        // A structure past the bound on a response is not shown as if it
        // were the message's.
        if (session_->error().find("max_text_bytes") != std::string::npos) {
            std::snprintf(reply, sizeof reply, "body structure longer than %zu bytes", imap_limits::max_text_bytes);
            if (diagnostics) *diagnostics << "The " << reply << "\r\n";
        }
        return r;
    }
    take_fetched_items(false);
    uint32_t n = 0;
    structure_parts(fetch_item(fetch_items(answer_, n), "BODYSTRUCTURE"), parts);
    if ((r = read_reply()) <= 0) return r;
    if (parts.count() == 0) {
        std::snprintf(reply, sizeof reply, "body structure not readable");
        if (diagnostics) *diagnostics << "The " << reply << "\r\n";
        return -1;
    }
    return r;
}
