/*
 * Each message's bytes flow down a chain set up in the constructor: LfLines makes CR LF into LF,
 * quoted adds a '>' to each ">*From " line, and OutBlock gathers the result into the scratch file.
 * commit closes that chain, builds the "From " line and has append copy everything into the mbox.
 * Call message_begins before each message.
 */
#include "engine/receive/mbox_store.h"

#include <memory>

#include "base/text_stream.h"
#include "base/text_utils.h"

namespace {

constexpr char from_word[] = "From ";
constexpr size_t from_length = sizeof from_word - 1;

std::string bare_address(const string& field)
{
    std::string address = address_only(field.c_str()).c_str();
    while (!address.empty() && (address[0] == '<' || address[0] == ' ')) address.erase(0, 1);
    while (!address.empty() && (address.back() == '>' || address.back() == ' ')) address.pop_back();
    return address;
}

}  // namespace

std::string mbox_sender(const ParsedMessage& message)
{
    std::string sender = bare_address(message.return_path);
    if (sender.empty()) sender = bare_address(message.header("from"));
    if (sender.empty()) sender = "MAILER-DAEMON";
    // Blanks would break the "From " line's space-separated fields; for example "a b@x" becomes
    // "a_b@x".
    for (char& c : sender)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
    return sender;
}

MboxStore::MboxStore(const char* path, long wait_ms)
    : path_(path), wait_ms_(wait_ms), block_([this](const char* b, size_t n) { return scratch_.write(b, n); }),
      lines_([this](const char* b, size_t n) { quoted(b, n); })
{
}

void MboxStore::message_begins()
{
    // If the scratch file cannot be reset, open_ stays false, later bytes are dropped and commit
    // fails.
    open_ = scratch_.reset();
    block_.reset();
    lines_.reset();
    at_prefix_ = true;
    quotes_ = matched_ = 0;
}

void MboxStore::message_bytes(const char* bytes, size_t length)
{
    if (open_) lines_.put(bytes, length);
}

// The '>'s and the part of "From " that began the line, as they were.
void MboxStore::end_prefix()
{
    for (unsigned long i = 0; i < quotes_; ++i) block_.put(">", 1);
    block_.put(from_word, matched_);
    at_prefix_ = false;
}

// LF lines in; each line that is ">*From " gets one more '>'.
void MboxStore::quoted(const char* bytes, size_t length)
{
    size_t from = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!at_prefix_) {
            if (bytes[i] != '\n') continue;
            block_.put(bytes + from, i + 1 - from);
            from = i + 1;
            at_prefix_ = true;
            quotes_ = matched_ = 0;
            continue;
        }
        char c = bytes[i];
        // While a line may still be a prefix, its bytes are held only in quotes_ and matched_, so
        // from skips them. A prefix split across two pieces carries on in the next call.
        from = i + 1;
        if (matched_ == 0 && c == '>') {
            ++quotes_;
        } else if (c == from_word[matched_]) {
            if (++matched_ == from_length) {
                // For ">From " the extra '>' goes before the held ones, giving ">>From ".
                block_.put(">", 1);
                end_prefix();
            }
        } else {
            // On a mismatch such as ">Fro\n", the held ">Fro" is written and i steps back so that
            // '\n' is read again as a line byte. At i 0, the unsigned wrap is undone by ++i.
            end_prefix();
            from = i;
            --i;  // the byte is looked at again as one of the line's
        }
    }
    if (!at_prefix_) block_.put(bytes + from, length - from);
}

bool MboxStore::append(const std::string& from_line)
{
    MailboxAppend mbox;
    bool ok = mbox.open(path_.c_str(), wait_ms_) && scratch_.rewind() && mbox.write(from_line.data(), from_line.size());
    std::unique_ptr<char[]> buffer(new char[64 * 1024]);
    for (long n; ok && (n = scratch_.read(buffer.get(), 64 * 1024)) != 0;)
        ok = n > 0 && mbox.write(buffer.get(), static_cast<size_t>(n));
    // If the last line has no LF, one is added, then a blank line follows. An empty message gets
    // only the blank line, because last() is '\n' before any byte.
    if (ok && block_.last() != '\n') ok = mbox.write("\n", 1);
    if (ok) ok = mbox.write("\n", 1);
    size_ = mbox.appended();
    if (ok && mbox.commit()) return true;
    mbox.cut_back();
    // With no mbox reason, the failure came from rewinding or reading the scratch file.
    std::string why = !mbox.reason().empty() ? mbox.reason() : "the message could not be read back";
    error_stream << "Could not store the message in the mbox '" << path_.c_str() << "': " << why.c_str() << "\r\n";
    return false;
}

bool MboxStore::commit(const ParsedMessage& message, const std::string&, StoredMessage& where)
{
    if (!open_) {
        error_stream << "Could not store the message in the mbox '" << path_.c_str() << "': no scratch file\r\n";
        return false;
    }
    lines_.finish();
    // A message that ends inside a possible prefix, such as "From" with no LF, still has those
    // bytes written.
    if (at_prefix_) end_prefix();
    if (!block_.flush()) {
        error_stream << "Could not store the message in the mbox '" << path_.c_str() << "': the scratch file failed\r\n";
        abandon();
        return false;
    }
    std::string from_line = "From " + mbox_sender(message) + " " + asctime_utc(now_seconds()) + "\n";
    bool ok = append(from_line);
    if (ok) {
        where.file = path_;
        where.size = size_;
    }
    // Whether or not the append worked, open_ ends false.
    abandon();
    return ok;
}

void MboxStore::abandon() { open_ = false; }
