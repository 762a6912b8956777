/*
 * Runs another program with posix_spawnp and waits for it. run_program fills a SpawnSetup with the
 * file actions for the child's three standard streams and its signal set-up, spawns with PATH
 * search and the current environment, waits, and reports the ending in ProgramEnd. shell_command
 * builds the argv that runs a command line through /bin/sh. NewOutputFile makes a new file for
 * output and refuses a path where something already exists.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The spawn's set-up, released whatever happens.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The child gets its own copies through dup2, so the parent's duplicates are closed when
        // the set-up goes.
        for (int fd : duplicates) ::close(fd);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Sets up target (0, 1, 2) of the child; false with errno set.
    bool stream(int target, const ChildStream& s)
    {
        if (s.kind == ChildStream::inherit) return true;
        // /dev/null is opened for reading as input and for writing as output or error.
        if (s.kind == ChildStream::null)
            return done(posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                         target == 0 ? O_RDONLY : O_WRONLY, 0));
        int fd = s.fd;
        // A descriptor that is itself one of the three is moved out of the
        // way first, so the dup2 of another cannot close it.
        if (fd >= 0 && fd <= 2) {
            // If err is the parent's own 1 and out is a file, the actions dup2(file,1) then
            // dup2(1,2) would send err to the file. Once 1 is first copied to a number of 3 or
            // more, err gets that copy.
            fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) return false;
            duplicates.push_back(fd);
        }
        return done(posix_spawn_file_actions_adddup2(&actions, fd, target));
    }

    // An empty signal mask and SIGPIPE at its default action.
    bool signals()
    {
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // Whatever signals the parent blocks or ignores, the child starts with none blocked and
        // with SIGPIPE at its default action.
        return done(posix_spawnattr_setsigmask(&attributes, &none)) &&
               done(posix_spawnattr_setsigdefault(&attributes, &defaults)) &&
               done(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }

    // The spawn calls return their error number: it goes to errno.
    static bool done(int rc)
    {
        // posix_spawn functions return an error number rather than setting errno.
        if (rc != 0) errno = rc;
        return rc == 0;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> duplicates;
};

}  // namespace

bool NewOutputFile::create(const char* path)
{
    // Calling create again closes the earlier file first.
    if (fd_ >= 0) ::close(fd_);
    // O_EXCL fails if anything exists at path, including a link.
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

NewOutputFile::~NewOutputFile()
{
    if (fd_ >= 0) ::close(fd_);
}

ProgramEnd run_program(const std::vector<std::string>& argv, const ChildStreams& streams)
{
    ProgramEnd end;
    // Here started stays false, and why says why.
    if (argv.empty() || argv[0].empty()) {
        end.why = "no program named";
        return end;
    }
    SpawnSetup setup;
    if (!setup.stream(0, streams.in) || !setup.stream(1, streams.out) || !setup.stream(2, streams.err) ||
        !setup.signals()) {
        end.why = std::strerror(errno);
        return end;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the spawn; the list ends with the null
    // entry execution requires.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH when the name has no slash.
    int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (rc != 0) {
        end.why = "'" + argv[0] + "' could not be run: " + std::strerror(rc);
        return end;
    }
    end.started = true;
    int status = 0;
    // Interrupted waits are retried until the child's status is collected.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            end.why = std::string("could not wait for '") + argv[0] + "': " + std::strerror(errno);
            return end;
        }
    }
    // A non-zero exit leaves why empty; only the exit status tells of it.
    if (WIFEXITED(status)) {
        end.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.why = "'" + argv[0] + "' was ended by signal " + std::to_string(end.signal);
    }
    return end;
}

std::vector<std::string> shell_command(const std::string& command, const std::vector<std::string>& args)
{
    // "sh" becomes $0 and args become $1 onward. shell_command("cat \"$1\"", {"x y"}) passes "x y"
    // as one argument, never parsed by the shell.
    std::vector<std::string> argv = {"/bin/sh", "-c", command, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
