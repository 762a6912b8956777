/*
 * Collects what a run reports into an ordered JSON document and writes it once, in finish. The
 * constructor taps the error stream into errors_ (up to 1 MiB). With the path "-" it also moves a
 * report stream that writes to standard output over to standard error. The destructor undoes both,
 * and finish does the same first. Receive calls add entries to messages, keyed by message number.
 * Send calls build a pending transaction of recipients, which message_sent closes and appends to
 * the same messages array. finish then adds the TLS result, the failure lines and the exit status,
 * and writes the text.
 */
#include "engine/core/run_record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "base/text_stream.h"
#include "net/connection.h"
#include "send/tp_client.h"

namespace {

using Json = nlohmann::ordered_json;

// The most error-stream text kept for the failures.
constexpr size_t max_error_text = 1u << 20;

// Builds the copy from pointer and length, so the whole text is kept, including any bytes after a
// NUL.
std::string text_of(const string& s) { return std::string(s.c_str(), s.length()); }

// A reply line: its code (the first three digits, 0 when none) and its
// text without the line end.
Json reply_fields(const char* reply)
{
    std::string line = reply ? reply : "";
    // Keeps only the first line; with no CR or LF, find_first_of gives npos and the whole text
    // stays. A null reply becomes "".
    line = line.substr(0, line.find_first_of("\r\n"));
    int code = 0;
    // "250 OK\r\n" gives code 250 and reply "250 OK". "OK" or "25" gives code 0.
    if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])))
        code = std::atoi(line.substr(0, 3).c_str());
    return Json{{"code", code}, {"reply", line}};
}

}  // namespace

struct RunRecord::Document {
    Json root = Json::object();
    Json messages = Json::array();
    Json parts = Json::array();
    // The send transaction being recorded (recipients, then its text).
    Json pending = Json();
    // tls_verified starts true and is ANDed with each TLS connection's result, so one unverified
    // connection makes it false for good. It is only written out when tls_seen is set.
    bool tls_seen = false, tls_verified = true;
    // "-xit": the count the run returns as its result, or -1.
    long long returned_count = -1;
    // The receive entry of each message number, by its place in messages.
    std::map<int, size_t> by_number;
    // Returns the entry of a number, appending {"number": n} the first time. The index is stored,
    // not a reference, because later push_backs into messages may move the elements.
    Json& entry(int number)
    {
        auto found = by_number.find(number);
        if (found != by_number.end()) return messages[found->second];
        by_number[number] = messages.size();
        messages.push_back(Json{{"number", number}});
        return messages.back();
    }
};

RunRecord::RunRecord(const string& path) : doc_(std::make_unique<Document>()), path_(text_of(path))
{
    to_stdout_ = path_ == "-";
    doc_->root["job"] = "other";
    doc_->root["server"] = nullptr;
    doc_->root["user"] = nullptr;
    if (to_stdout_) {
        saved_sink_ = report_stream.sink();
        saved_keep_ = report_stream.keeps();
        // Only a sink that is standard output is moved. The saved sink and keep flag let the
        // destructor or finish put it back.
        if (saved_sink_ == stdout) report_stream.set_sink(stderr, saved_keep_);
    }
    error_stream.set_tap(&errors_, max_error_text);
}

RunRecord::~RunRecord()
{
    error_stream.set_tap(nullptr);
    // finish clears to_stdout_ after restoring the sink, so this runs only when finish was never
    // reached.
    if (to_stdout_ && saved_sink_ == stdout) report_stream.set_sink(saved_sink_, saved_keep_);
}

void RunRecord::job(const char* kind, const char* protocol, const string& host, const string& port,
                    const char* tls_asked, const string& user, bool oauth2)
{
    Json& root = doc_->root;
    root["job"] = kind;
    root["server"] = Json{{"protocol", protocol}, {"host", text_of(host)}, {"port", text_of(port)},
                          {"tls", tls_asked}, {"tls_verified", nullptr}};
    // An empty user is written as JSON null, not "".
    root["user"] = user.empty() ? Json() : Json(text_of(user));
    root["oauth2"] = oauth2;
}

void RunRecord::note_connection(const Connection& connection)
{
    // Connections without SSL leave both TLS flags unchanged.
    if (!connection.ssl) return;
    doc_->tls_seen = true;
    doc_->tls_verified = doc_->tls_verified && connection.tls_verified;
}

void RunRecord::login_refused(const Connection& connection)
{
    Json login{{"refused", true}};
    login["server_error"] = connection.sasl_error.empty() ? Json() : Json(connection.sasl_error);
    doc_->root["login"] = login;
}

void RunRecord::count(int messages, uint64_t bytes)
{
    doc_->root["count"] = Json{{"messages", messages}, {"bytes", bytes}};
}

void RunRecord::count_returned(int messages, uint64_t bytes)
{
    count(messages, bytes);
    // The count is remembered so that finish can turn an exit status equal to it into success.
    doc_->returned_count = messages;
}

void RunRecord::message_shown(int number, const std::string& uid, long long size, const string& from,
                              const string& subject, const string& date, const std::vector<ShownFile>& files,
                              bool stored)
{
    Json& m = doc_->entry(number);
    m["uid"] = uid.empty() ? Json() : Json(uid);
    m["size"] = size;
    m["from"] = text_of(from);
    m["subject"] = text_of(subject);
    m["date"] = text_of(date);
    Json list = Json::array();
    for (const ShownFile& f : files) list.push_back(Json{{"path", f.path}, {"size", f.size}});
    m["files"] = list;
    m["stored"] = stored;
}

void RunRecord::outcome(int number, bool deleted, const char* reason)
{
    Json& m = doc_->entry(number);
    m["deleted"] = deleted;
    m["reason"] = reason ? Json(reason) : Json();
}

void RunRecord::not_stored(int number, const std::string& file)
{
    Json& m = doc_->entry(number);
    m["stored"] = false;
    // On an entry that message_shown never filled, operator[] creates a null files member, and
    // nothing is erased.
    Json& files = m["files"];
    if (!files.is_array()) return;
    for (auto at = files.begin(); at != files.end(); ++at) {
        // Only the first file with that path leaves the list.
        if ((*at)["path"] == file) {
            files.erase(at);
            return;
        }
    }
}

void RunRecord::body_part(const string& part, const string& type, const string& name, long long size)
{
    doc_->parts.push_back(
        Json{{"part", text_of(part)}, {"type", text_of(type)}, {"name", text_of(name)}, {"size", size}});
}

void RunRecord::recipient(TpClient& transport, const std::string& address, int result)
{
    note_connection(transport);
    Json& t = doc_->pending;
    // The first recipient after a closed transaction starts a new one.
    if (t.is_null()) t = Json{{"recipients", Json::array()}};
    Json r{{"address", address}, {"accepted", result > 0}};
    // update adds the reply's code and text beside address and accepted; accepted is true for any
    // result above 0.
    r.update(reply_fields(transport.reply));
    t["recipients"].push_back(r);
}

void RunRecord::message_sent(TpClient& transport, int result)
{
    note_connection(transport);
    Json& t = doc_->pending;
    if (t.is_null()) t = Json{{"recipients", Json::array()}};
    t["sent"] = result > 0;
    t["bytes"] = transport.message_bytes;
    t.update(reply_fields(transport.reply));
    // The closed transaction goes into the same messages array as the receive entries. It is
    // appended, so the indexes in by_number stay valid. Resetting pending lets the next recipient
    // start a new transaction.
    doc_->messages.push_back(t);
    t = Json();
}

bool RunRecord::finish(int exit_status)
{
    error_stream.set_tap(nullptr);
    Document& d = *doc_;
    // A transaction that got recipients but no message_sent call is still recorded, as not sent
    // with 0 bytes.
    if (!d.pending.is_null()) {
        // Recipients that no message text followed (every one refused).
        d.pending["sent"] = false;
        d.pending["bytes"] = 0;
        d.messages.push_back(d.pending);
        d.pending = Json();
    }
    Json& root = d.root;
    // server is an object only after job. tls_verified stays null when no TLS connection was seen.
    if (root["server"].is_object()) root["server"]["tls_verified"] = d.tls_seen ? Json(d.tls_verified) : Json();
    root["messages"] = d.messages;
    if (!d.parts.empty()) root["body_structure"] = d.parts;
    Json failures = Json::array();
    size_t start = 0;
    // Splits the kept error text into lines, trimming trailing CR and spaces and dropping empty
    // lines. "a\r\nb \n\n" gives ["a", "b"].
    while (start < errors_.size()) {
        size_t end = errors_.find('\n', start);
        std::string line = errors_.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) failures.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    root["failures"] = failures;
    // A result that is the count returned is a success; any other result
    // of such a run came from a failure after it.
    if (d.returned_count >= 0) exit_status = exit_status == d.returned_count ? 0 : 1;
    root["exit_status"] = exit_status;
    // Bytes that are not UTF-8 (a header or a file name in another
    // character set) become U+FFFD: the document is always valid JSON.
    std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

    if (to_stdout_) {
        if (saved_sink_ == stdout) report_stream.set_sink(saved_sink_, saved_keep_);
        to_stdout_ = false;  // restored once
        saved_sink_ = nullptr;
        // Flushes standard error before the document goes out.
        std::fflush(stderr);
        bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        if (!ok) error_stream << "Could not write the JSON record to standard output\r\n";
        return ok;
    }
    FILE* f = std::fopen(path_.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is read right after fopen or fwrite, before fclose can change it. When it is 0, EIO is
    // reported instead.
    int err = errno;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok)
        error_stream << "Could not write the JSON record '" << path_.c_str() << "': " << std::strerror(err ? err : EIO)
                     << "\r\n";
    return ok;
}
