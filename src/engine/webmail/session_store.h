// The web mail's sessions, one file a session in the user's web-mail
// folder ("session." + the session's id, mode 0600). The browser holds the
// id and a secret in a cookie; the file holds a digest of the secret, the
// anti-forgery token of the session's forms, the time of its last use and
// what logging in again needs (user, password, mail host). A session ends
// after idle_seconds without a request, or at logout; the parts of
// messages shown in it ("parts." + its id, a folder of files) go with it.
#pragma once

#include <cstddef>
#include <string>

struct SessionRecord {
    std::string user, password, host;
    int imap = 0;                 // the host is read over IMAP (else POP3)
    std::string form_token;       // what every changing form must carry back
    long long last_used = 0;      // seconds since the epoch
    // What the last change did, for the next page to say once (at most
    // max_notice bytes).
    std::string notice;
    static constexpr size_t max_notice = 512;
};

enum class SessionCheck {
    valid,
    missing,    // no such session (never made, ended, or removed)
    bad_secret, // the secret does not match the session's
    expired,    // idle too long: the file is removed
};

// Compares two texts in time that depends on their lengths only, never on
// where they differ.
bool tokens_equal(const std::string& a, const std::string& b);

// Bytes as lower-case hexadecimal digits, and back (false on anything
// else).
std::string hex_of(const std::string& bytes);
bool bytes_of_hex(const std::string& hex, std::string& bytes);

// True when text is exactly length lower-case hexadecimal digits.
bool is_hex_token(const std::string& text, size_t length);

class SessionStore {
public:
    static constexpr long long idle_seconds = 30 * 60;
    static constexpr size_t id_digits = 32;      // 128 random bits
    static constexpr size_t secret_digits = 64;  // 256 random bits, as is the form token

    explicit SessionStore(std::string folder) : folder_(std::move(folder)) {}

    // A new session for record (its form token and time are set here);
    // false when no random bytes or no file could be had.
    bool create(SessionRecord& record, long long now, std::string& id, std::string& secret) const;

    // The session with this id when the secret is its own and it was used
    // within idle_seconds of now.
    SessionCheck open(const std::string& id, const std::string& secret, long long now, SessionRecord& record) const;

    // Records a use at now (the idle time starts again).
    bool touch(const std::string& id, const std::string& secret, SessionRecord& record, long long now) const;

    // Removes the session and its parts folder.
    void remove(const std::string& id) const;

    // The folder of the parts shown in session id.
    std::string parts_folder(const std::string& id) const { return folder_ + "/parts." + id; }

    // Removes the expired sessions of the folder, and parts folders whose
    // session is gone (at most the first 1000 entries are looked at).
    void sweep(long long now) const;

private:
    std::string path(const std::string& id) const { return folder_ + "/session." + id; }
    bool write(const std::string& id, const std::string& secret, const SessionRecord& record) const;

    std::string folder_;
};
