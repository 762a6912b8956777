// The failures counted against the members: a member is marked as failed
// only after a number of proven permanent failures (default 3, "-bouncecount:")
// of copies of different posts, each post sent within a number of days
// (default 14, "-bouncedays:") before the report is read. One failure,
// or many about one post, never takes a member off the list.
//
// They are kept in the file beside the list file (its name with ".bounces"
// added), one line each: the member's address in lower case, the post's
// day and its six digits ("ann@example.org 20436 3fa9c1"). The file is
// replaced whole (written beside it and renamed), and bounded: failures of
// posts out of the window are dropped when it is written, and beyond
// max_failures the oldest go first; a longer file is read up to its bound.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/listserv/bounce_mark.h"

class BounceScores {
public:
    static constexpr size_t max_failures = 4096;

    // A file that is not there holds no failures; false when it is there
    // but cannot be read.
    bool read(const std::string& path);
    void parse(const std::string& text);

    // Whether a failure of a copy of post counts on today: the post went
    // out on one of the days days before it (today included).
    static bool in_window(const PostMark& post, long long today, int days);

    // Counts a failure of member's copy of post (a post out of the window
    // counts nothing), drops the failures that left the window, and gives
    // how many different posts of member failed within it.
    size_t count(const std::string& member, const PostMark& post, long long today, int days);
    // Drops every failure of member (taken off the list, or back on it).
    // True when there was one.
    bool forget(const std::string& member);

    std::string file_text() const;

private:
    struct Failure {
        std::string member;
        PostMark post;
    };
    std::vector<Failure> failures_;
};

// The scores file of a list file.
std::string bounce_scores_path(const std::string& list_path);

// Replaces the file; false with the reason on the error stream.
bool write_bounce_scores(const BounceScores& scores, const std::string& path);
