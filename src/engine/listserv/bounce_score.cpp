/*
 * Keeps the failures counted against members in memory and moves them to and from the scores file.
 * read loads at most max_file bytes and parse turns each line into a Failure, skipping any line it
 * cannot take. count drops failures that left the window, adds the new one when it is new and
 * gives the member's total; forget removes a member. file_text and write_bounce_scores then put
 * what is kept back as the whole file. The vector keeps lines in the order they were read and
 * added, so its front holds the oldest.
 */
#include "engine/listserv/bounce_score.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/text_stream.h"
#include "platform/file_replace.h"

namespace {

// The longest line kept: an address of 254 bytes, a day and the digits.
constexpr size_t max_line = 300;
// 4096 lines of 300 bytes each gives 1,228,800 bytes, the most that read takes in.
constexpr size_t max_file = BounceScores::max_failures * max_line;

// A member must be a nonempty address of at most 254 bytes with no blank or control byte, so the
// space-separated line file_text writes reads back as the same three words; the post must have six
// characters.
bool well_formed(const std::string& member, const std::string& post)
{
    if (member.empty() || member.size() > 254 || post.size() != 6) return false;
    for (unsigned char c : member)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::string bounce_scores_path(const std::string& list_path) { return list_path + ".bounces"; }

bool BounceScores::read(const std::string& path)
{
    failures_.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    // Only a missing file counts as empty; any other failure to open is an error.
    if (!f) return errno == ENOENT;
    std::string text;
    char block[8192];
    size_t n = 0;
    // Reading stops at max_file bytes, so a longer file is cut there and parse keeps what it can
    // of it.
    while (text.size() < max_file && (n = std::fread(block, 1, std::min(sizeof block, max_file - text.size()), f)) > 0)
        text.append(block, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    parse(text);
    return true;
}

void BounceScores::parse(const std::string& text)
{
    failures_.clear();
    std::istringstream lines(text);
    std::string line;
    while (failures_.size() < max_failures && std::getline(lines, line)) {
        // An overlong line is skipped whole, not cut.
        if (line.size() > max_line) continue;
        std::istringstream words(line);
        Failure f;
        std::string day;
        // Words after the third are ignored.
        if (!(words >> f.member >> day >> f.post.post)) continue;
        char* end = nullptr;
        f.post.day = std::strtoll(day.c_str(), &end, 10);
        // A day with anything after its digits, or a member or post that is not well formed, drops
        // the line.
        if (*end || !well_formed(f.member, f.post.post)) continue;
        failures_.push_back(f);
    }
}

bool BounceScores::in_window(const PostMark& post, long long today, int days)
{
    if (days < 1) days = 1;
    // A day ahead is a clock a little off, not a post from the future.
    return post.day <= today + 1 && today - post.day < days;
}

size_t BounceScores::count(const std::string& member, const PostMark& post, long long today, int days)
{
    std::string who = lower_case(member);
    std::vector<Failure> kept;
    for (const Failure& f : failures_)
        if (in_window(f.post, today, days)) kept.push_back(f);
    // Pruning first keeps the total to posts still in the window, and the pruned list is what gets
    // written back.
    failures_.swap(kept);
    bool known = false;
    size_t posts = 0;
    for (const Failure& f : failures_) {
        if (f.member != who) continue;
        ++posts;
        if (f.post.post == post.post && f.post.day == post.day) known = true;
    }
    // A post out of the window or not well formed adds nothing, but the member's earlier failures
    // are still counted and given.
    if (!in_window(post, today, days) || !well_formed(who, post.post)) return posts;
    if (!known) {
        // When the list is full, the front entry, the oldest kept failure, makes room.
        if (failures_.size() >= max_failures) failures_.erase(failures_.begin());
        failures_.push_back({who, post});
        ++posts;
    }
    return posts;
}

bool BounceScores::forget(const std::string& member)
{
    std::string who = lower_case(member);
    size_t before = failures_.size();
    std::vector<Failure> kept;
    for (const Failure& f : failures_)
        if (f.member != who) kept.push_back(f);
    failures_.swap(kept);
    return failures_.size() != before;
}

std::string BounceScores::file_text() const
{
    std::string text;
    // One line each, in the form parse reads back.
    for (const Failure& f : failures_) text += f.member + " " + std::to_string(f.post.day) + " " + f.post.post + "\n";
    return text;
}

bool write_bounce_scores(const BounceScores& scores, const std::string& path)
{
    std::string text = scores.file_text(), reason;
    if (replace_file(path.c_str(), text.data(), text.size(), reason)) return true;
    error_stream << "Could not write the list's failure counts: '" << path.c_str() << "': " << reason.c_str()
                 << "\r\n";
    return false;
}
