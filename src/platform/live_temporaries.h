// The temporary files and folders that exist at this moment, so that a
// signal that ends the program ("-url:" interrupted, a command stopped)
// does not leave them behind. The table is fixed in size and walked by a
// handler that only calls unlink and rmdir: nothing in it allocates.
#pragma once

#include <csignal>
#include <cstddef>

constexpr size_t max_live_temporaries = 32;

// Holds a path in the table while it lives: the file (or the empty folder)
// is removed by the signal cleanup if the program is ended before the
// holder goes. The holder removes nothing itself: it only takes the path
// off the table, after the owner has removed or renamed the file. A path
// too long for the table, or a full table, is simply not held.
class LiveTemporary {
public:
    enum Kind { file, folder };
    LiveTemporary() = default;
    LiveTemporary(const char* path, Kind kind) { hold(path, kind); }
    ~LiveTemporary() { release(); }
    LiveTemporary(const LiveTemporary&) = delete;
    LiveTemporary& operator=(const LiveTemporary&) = delete;

    // Holds path (made absolute against the current folder); a path held
    // before is released first. False when it could not be held.
    bool hold(const char* path, Kind kind);
    void release();
    bool held() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// Holds back SIGINT, SIGTERM and SIGHUP while it lives, so a temporary can
// be made and held in one step: a signal that comes meanwhile is answered
// once the path is in the table.
class SignalsHeldBack {
public:
    SignalsHeldBack();
    ~SignalsHeldBack();
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    sigset_t saved_;
};

// Removes every path held, the latest first (so files go before the folder
// they are in). Safe to call from a signal handler.
void remove_live_temporaries();

// The program's handlers for SIGINT, SIGTERM and SIGHUP: the temporaries
// are removed, then the signal is raised again with its default action, so
// the program ends as the signal would have ended it. A signal that the
// program was started with ignored stays ignored. Only the program calls
// this; a host that loads the library keeps its own handlers.
void remove_temporaries_on_signals();
