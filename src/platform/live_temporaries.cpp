#include "platform/live_temporaries.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// One entry: its path is written while the entry is free and read by the
// handler only once state says it is held. The order of holding is kept
// so the handler can go from the latest back.
struct Entry {
    std::atomic<int> state{0};  // 0 free, 1 a file, 2 a folder
    unsigned long order = 0;
    char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

Entry table[max_live_temporaries];
unsigned long next_order = 1;

bool absolute_path(const char* path, char (&out)[PATH_MAX])
{
    size_t length = std::strlen(path);
    if (path[0] == '/') {
        if (length >= sizeof out) return false;
        std::memcpy(out, path, length + 1);
        return true;
    }
    if (!::getcwd(out, sizeof out)) return false;
    size_t base = std::strlen(out);
    if (base + 1 + length >= sizeof out) return false;
    out[base] = '/';
    std::memcpy(out + base + 1, path, length + 1);
    return true;
}

void on_signal(int sig)
{
    int saved = errno;
    remove_live_temporaries();
    errno = saved;
    // The handler was reset to the default when this signal came
    // (SA_RESETHAND); once it returns the raised signal ends the program.
    ::raise(sig);
}

}  // namespace

bool LiveTemporary::hold(const char* path, Kind kind)
{
    release();
    if (!path || !*path) return false;
    for (size_t i = 0; i < max_live_temporaries; ++i) {
        Entry& e = table[i];
        if (e.state.load() != 0) continue;
        if (!absolute_path(path, e.path)) return false;
        e.order = next_order++;
        e.state.store(kind == folder ? 2 : 1);
        slot_ = static_cast<int>(i);
        return true;
    }
    return false;
}

void LiveTemporary::release()
{
    if (slot_ < 0) return;
    table[slot_].state.store(0);
    slot_ = -1;
}

SignalsHeldBack::SignalsHeldBack()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : cleanup_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeldBack::~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void remove_live_temporaries()
{
    // The latest first: no more than a pass per entry.
    unsigned long below = ULONG_MAX;
    for (size_t pass = 0; pass < max_live_temporaries; ++pass) {
        Entry* latest = nullptr;
        for (Entry& e : table)
            if (e.state.load() != 0 && e.order < below && (!latest || e.order > latest->order)) latest = &e;
        if (!latest) return;
        below = latest->order;
        if (latest->state.load() == 2)
            ::rmdir(latest->path);
        else
            ::unlink(latest->path);
    }
}

void remove_temporaries_on_signals()
{
    for (int sig : cleanup_signals) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_signal;
        sigfillset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}
