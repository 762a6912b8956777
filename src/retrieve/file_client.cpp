// The file reader: messages in local files. Its line, byte and peek reads
// come from the open file, through a block of its own.
#include <cstdio>
#include <cstring>

#include "platform/dir_list.h"
#include "platform/paths.h"
#include "retrieve/message_stream.h"
#include "retrieve/read_mail.h"

namespace {

// Each fill reads up to 64 KiB from the open file.
constexpr size_t block_size = 65536;

}  // namespace

FileClient::~FileClient() { close_input(); }

void FileClient::close_input()
{
    // Resetting block_at_ and block_end_ discards buffered bytes, so the next read fills from
    // whatever file is opened next.
    if (input_) std::fclose(input_);
    input_ = nullptr;
    block_at_ = block_end_ = 0;
}

bool FileClient::fill()
{
    if (!input_) return false;
    // The block is allocated on first use and reused for every later file.
    if (!block_) block_.reset(new char[block_size]);
    block_at_ = 0;
    // End of file and a read error both give 0 and stop reading alike.
    block_end_ = std::fread(block_.get(), 1, block_size, input_);
    return block_end_ > 0;
}

// Copies from the block, refilling as needed, until n bytes are out or the file ends; it returns
// fewer bytes at the end.
int FileClient::read(char* buffer, int n)
{
    int done = 0;
    while (done < n) {
        if (block_at_ == block_end_ && !fill()) break;
        size_t k = block_end_ - block_at_;
        if (k > static_cast<size_t>(n - done)) k = static_cast<size_t>(n - done);
        std::memcpy(buffer + done, block_.get() + block_at_, k);
        block_at_ += k;
        done += static_cast<int>(k);
    }
    return done;
}

// A line up to and with its LF, at most capacity bytes; a longer line goes
// on in the next read. A last line without a line end gets one.
int FileClient::read_line(char* buffer, int capacity)
{
    int stored = 0;
    while (stored < capacity) {
        if (block_at_ == block_end_ && !fill()) {
            if (stored == 0) return 0;
            if (stored < capacity) buffer[stored++] = '\n';
            return stored;
        }
        size_t k = block_end_ - block_at_;
        // Copies at most the remaining capacity, so a line longer than the buffer returns capacity
        // bytes without an LF and continues on the next call.
        if (k > static_cast<size_t>(capacity - stored)) k = static_cast<size_t>(capacity - stored);
        const char* from = block_.get() + block_at_;
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', k));
        if (lf) k = static_cast<size_t>(lf - from) + 1;
        std::memcpy(buffer + stored, from, k);
        block_at_ += k;
        stored += static_cast<int>(k);
        if (lf) break;
    }
    ++lines_read;
    return stored;
}

int FileClient::peek_byte(char& out)
{
    // The byte stays in the block, so the next read or read_line returns it again.
    if (block_at_ == block_end_ && !fill()) return 0;
    out = block_[block_at_];
    return 1;
}

int FileClient::disconnect()
{
    message_files.clear();
    close_input();
    message_count = 0;
    return ReadMail::disconnect();
}

int FileClient::open_connection(const string& path, const string& pattern, const char*, int)
{
    // An empty pattern makes path the only message, and its size is body_length; a negative size
    // counts as 0.
    message_files.clear();
    close_input();
    body_length = 0;
    if (pattern.empty()) {
        message_files.add(path);
        message_count = 1;
        int64_t size = file_size(path.c_str());
        body_length = size > 0 ? static_cast<uint64_t>(size) : 0;
        return 1;
    }
    DirList found(0, 0);
    // Otherwise path is a folder whose entries ending in pattern are the messages, for example
    // ".eml" scans "*.eml"; body_length totals their sizes.
    string wanted = join_path(path, string("*") + pattern);
    found.scan(wanted.c_str(), 0, 0);
    DirEntry entry;
    message_count = 0;
    while (found.take_entry(entry)) {
        message_files.add(entry.path);
        ++message_count;
        int64_t size = file_size(entry.path.c_str());
        if (size > 0) body_length += static_cast<uint64_t>(size);
    }
    return 1;
}

int FileClient::delete_message(int n)
{
    // Messages are numbered from 1 in list order: -1 when out of range, 0 when removal fails.
    if (n < 1 || n > message_count) return -1;
    ListIterator<string> it(message_files);
    string path;
    int at = 1;
    for (int more = it.first(path); more; more = it.next(path), ++at)
        if (at == n) return remove_file(path.c_str()) == 0 ? 1 : 0;
    return 0;
}

int FileClient::retrieve(int n)
{
    if (n < 1 || n > message_count) return -1;
    ListIterator<string> it(message_files);
    string path;
    int at = 1;
    // Stops on the nth path, so at equals n when the walk ends.
    for (int more = it.first(path); more && at < n; more = it.next(path)) ++at;
    close_input();
    // A folder whose name matches the pattern is not opened as a message.
    if (is_folder(path.c_str())) return -1;
    input_ = std::fopen(path.c_str(), "rb");
    if (!input_) return -1;
    // The size comes from seeking to the end; a negative ftell becomes 0.
    std::fseek(input_, 0, SEEK_END);
    long size = std::ftell(input_);
    std::fseek(input_, 0, SEEK_SET);
    if (size < 0) size = 0;
    // The message is parsed through an ExactStream over this client, given the file's size.
    ExactStream in(*this, static_cast<uint64_t>(size));
    int r = parse(in, 0, 0, static_cast<uint64_t>(size));
    close_input();
    // last_retrieved is set to n whatever parse returned.
    last_retrieved = n;
    return r;
}
