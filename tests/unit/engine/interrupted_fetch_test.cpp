// A program stopped by SIGINT or SIGTERM while "-url:" fetches a document
// (from a peer on loopback that sends a little of it and then stalls)
// leaves no half-fetched file behind, and ends as the signal ends it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../support/loopback_peer.h"
#include "../../support/temp_folder.h"

extern char** environ;

namespace {

// The names in folder, "." and ".." left out.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Answers with the head and the first bytes of a long document, then
// holds the connection until the client has gone (at most 20 s).
void stall(int s)
{
    char request[4096];
    ::recv(s, request, sizeof request, 0);
    LoopbackPeer::send_text(s, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Length: 1000000\r\n\r\n" + std::string(5000, 'd'));
    pollfd p{s, POLLIN, 0};
    ::poll(&p, 1, 20000);
}

}  // namespace

TEST(InterruptedFetch, TheHalfFetchedDocumentIsRemoved)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempFolder folder("tavrin-interrupt-");
        const std::string& dir = folder.path();
        ASSERT_FALSE(dir.empty());
        LoopbackPeer peer(stall);
        std::vector<std::string> args = {TAVRIN_BINARY, "-host:127.0.0.1", "-port:" + closed_port(), "-tmo:30",
                                         "-from:a@test.example", "-to:b@test.example", "-extract:" + dir,
                                         "-url:http://127.0.0.1:" + peer.port() + "/doc.bin"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // The first bytes are in the document's temporary file.
        bool begun = false;
        for (int i = 0; i < 1000 && !begun; ++i) {
            for (const std::string& name : names_in(dir)) begun = begun || name.rfind(".tavrin-url-", 0) == 0;
            if (!begun) usleep(10000);
        }
        EXPECT_TRUE(begun);
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{});
    }
}
