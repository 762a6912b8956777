// Asking a POP3 server for messages ahead: only when its CAPA offers
// PIPELINING, never past the last message wanted, and answers that nobody
// wants any more are read past (a dot-stuffed line is no end) before the
// next command goes out.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../support/command.h"
#include "../../support/loopback_peer.h"
#include "retrieve/read_mail.h"

namespace {

// A POP3 server with three messages that answers every command line as it
// reads it (so pipelined commands are answered in order) and keeps the
// command lines it got after the login.
class PipelinePeer {
public:
    // endless: the message whose answer never ends (its lines go on until
    // the client closes), or none; refused: the message whose RETR gets
    // "-ERR" (gone meanwhile), or none.
    explicit PipelinePeer(bool offers_pipelining, int endless = 0, int refused = 0)
        : endless_(endless), refused_(refused), peer_([this, offers_pipelining](int s) { serve(s, offers_pipelining); })
    {
    }
    std::string port() const { return peer_.port(); }
    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // The commands whose next command had come already when they were
    // read (sent in the same write, ahead of their answer).
    std::vector<std::string> followed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return followed_;
    }
    static std::string message(int n)
    {
        // Message 2 has a dot-stuffed line that must not end it.
        return "Subject: m" + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n" +
               (n == 2 ? "..not the end\r\n" : "");
    }

private:
    void serve(int s, bool offers_pipelining)
    {
        LoopbackPeer::send_text(s, "+OK ready\r\n");
        std::string line;
        char c;
        while (::recv(s, &c, 1, 0) == 1) {
            line += c;
            if (c != '\n') continue;
            std::string command = line.substr(0, line.size() - 2);
            line.clear();
            char next;
            if (::recv(s, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                followed_.push_back(command);
            }
            std::string answer = "+OK\r\n";
            if (command == "STAT") answer = "+OK 3 90\r\n";
            if (command == "LIST") answer = "+OK\r\n1 30\r\n2 30\r\n3 30\r\n.\r\n";
            if (command == "CAPA") answer = offers_pipelining ? "+OK\r\nTOP\r\nPIPELINING\r\n.\r\n" : "-ERR no\r\n";
            if (command.rfind("RETR ", 0) == 0) answer = "+OK\r\n" + message(std::stoi(command.substr(5))) + ".\r\n";
            if (refused_ && command == "RETR " + std::to_string(refused_)) answer = "-ERR no such message\r\n";
            if (command.rfind("USER", 0) != 0 && command.rfind("PASS", 0) != 0 && command != "STAT" && command != "LIST") {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(command);
            }
            if (endless_ && command == "RETR " + std::to_string(endless_)) {
                const std::string lines = "+OK\r\n" + std::string(65536, 'z') + "\r\n";
                while (::send(s, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) {
                }
                return;
            }
            LoopbackPeer::send_text(s, answer);
            if (command == "QUIT") return;
        }
    }

    const int endless_, refused_;
    std::mutex mutex_;
    std::vector<std::string> commands_, followed_;
    LoopbackPeer peer_;  // last: its thread stops before the rest goes
};

std::string body(PopClient& pop)
{
    return std::string(pop.last_message().text(), pop.last_message().text_length());
}

bool connect_and_log_in(PopClient& pop, const std::string& port, int read_ahead_until)
{
    pop.timeout = 10;
    pop.read_ahead_until = read_ahead_until;
    return pop.open_connection("127.0.0.1", port.c_str(), nullptr, 0) > 0 && pop.login("u", "p") > 0;
}

using Commands = std::vector<std::string>;

}  // namespace

TEST(PopPipelining, MessagesAreAskedForAheadUpToTheLastWanted)
{
    PipelinePeer peer(true);
    PopClient pop;
    ASSERT_TRUE(connect_and_log_in(pop, peer.port(), 2));
    EXPECT_EQ(pop.pipelining, 1);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(pop.retrieve(n), 1) << n;
        EXPECT_EQ(body(pop), "body " + std::to_string(n) + "\r\n" + (n == 2 ? ".not the end\r\n" : "")) << n;
    }
    pop.disconnect();
    EXPECT_EQ(peer.commands(), (Commands{"CAPA", "RETR 1", "RETR 2", "RETR 3", "QUIT"}));
}

TEST(PopPipelining, AnswersNobodyWantsAreReadPastBeforeTheNextCommand)
{
    PipelinePeer peer(true);
    PopClient pop;
    ASSERT_TRUE(connect_and_log_in(pop, peer.port(), 3));
    ASSERT_EQ(pop.retrieve(1), 1);
    // Messages 2 and 3 are on their way; the deletion must not take one of
    // them for its reply.
    EXPECT_EQ(pop.delete_message(1), 1);
    ASSERT_EQ(pop.retrieve(3), 1);
    EXPECT_EQ(body(pop), "body 3\r\n");
    EXPECT_EQ(pop.quit(), 1);
    EXPECT_EQ(peer.commands(), (Commands{"CAPA", "RETR 1", "RETR 2", "RETR 3", "DELE 1", "RETR 3", "QUIT"}));
}

// A refusal is a whole answer: "-ERR" to a message asked for ahead and no
// longer wanted is read past like a message, and the answers behind it are
// still read before the next command goes out (none is taken for its reply).
TEST(PopPipelining, ARefusedAnswerNobodyWantsIsReadPastLikeAMessage)
{
    PipelinePeer peer(true, 0, 2);
    PopClient pop;
    ASSERT_TRUE(connect_and_log_in(pop, peer.port(), 3));
    ASSERT_EQ(pop.retrieve(1), 1);
    EXPECT_EQ(pop.delete_message(1), 1);
    EXPECT_TRUE(pop.connected());
    ASSERT_EQ(pop.retrieve(3), 1);
    EXPECT_EQ(body(pop), "body 3\r\n");
    EXPECT_EQ(pop.quit(), 1);
    EXPECT_EQ(peer.commands(), (Commands{"CAPA", "RETR 1", "RETR 2", "RETR 3", "DELE 1", "RETR 3", "QUIT"}));
}

// An answer asked for ahead and no longer wanted is read past for 128 MiB
// at most: then the connection goes, and the command that wanted to go out
// fails, saying why.
TEST(PopPipelining, AnUnwantedAnswerIsReadPastWithinItsBound)
{
    PipelinePeer peer(true, 2);
    PopClient pop;
    ASSERT_TRUE(connect_and_log_in(pop, peer.port(), 3));
    ASSERT_EQ(pop.retrieve(1), 1);
    EXPECT_EQ(pop.delete_message(1), -1);
    EXPECT_FALSE(pop.connected());
    EXPECT_EQ(pop.parse_error, "a message asked for ahead and no longer wanted went on past the 128 MiB read past at most");
    EXPECT_EQ(peer.commands(), (Commands{"CAPA", "RETR 1", "RETR 2"}));  // and no DELE
}

TEST(PopPipelining, OneAtATimeWithoutTheCapabilityOrWithoutAReason)
{
    for (int until : {3, 0}) {
        PipelinePeer peer(until == 0);  // the second server offers it, but nobody asked
        PopClient pop;
        ASSERT_TRUE(connect_and_log_in(pop, peer.port(), until));
        for (int n = 1; n <= 3; ++n) ASSERT_EQ(pop.retrieve(n), 1);
        pop.disconnect();
        Commands expected{"RETR 1", "RETR 2", "RETR 3", "QUIT"};
        if (until) expected.insert(expected.begin(), "CAPA");
        EXPECT_EQ(peer.commands(), expected) << until;
    }
}

// The program asks ahead only when nothing goes to the server between two
// messages: not with a deletion after each, and never past the last message
// wanted. The options that stop IMAP's range (a move, the body structure)
// are IMAP's own and leave POP3's read-ahead as it is.
TEST(PopPipelining, TheProgramAsksAheadOnlyWhenNothingGoesBetween)
{
    const Commands ahead{"RETR 1", "RETR 2"};  // each sent with the next behind it
    struct Case {
        const char* args;
        Commands followed;
        size_t retrieved;
    } cases[] = {
        {"", ahead, 3},
        {"-move:Archive", ahead, 3},
        {"-bs", ahead, 3},
        {"-first:1", {"RETR 1"}, 2},
        {"-rm -exec:true", {}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        PipelinePeer peer(true);
        CommandResult r = run_command_line(std::string(TAVRIN_BINARY) + " -host:127.0.0.1 -port:" + peer.port() +
                                           " -user:u -pass:p -tmo:10 " + k.args + " < /dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(peer.followed(), k.followed);
        size_t retrieved = 0;
        for (const std::string& c : peer.commands()) retrieved += c.rfind("RETR ", 0) == 0;
        EXPECT_EQ(retrieved, k.retrieved);
    }
}
