// A scripted mail, news or web server on 127.0.0.1 for the TLS tests, over
// TlsPeer: it speaks just enough SMTP, POP3, IMAP, NNTP or HTTP for a run
// of tavrin to go through, with TLS from the start, after STARTTLS/STLS,
// or never (STARTTLS not announced, or announced and refused). It keeps
// every byte it received, in the clear and through TLS, and the server name
// the client asked for. One connection per peer.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tls_peer.h"

enum class PeerProtocol { smtp, pop3, imap, nntp, http };

enum class PeerTls {
    implicit,     // TLS from the first byte
    starttls,     // announced and taken
    not_offered,  // never announced, refused when asked for
    refused,      // announced, but the command is refused
    no_extensions,  // refuses EHLO (HELO works) and CAPA, so nothing is announced
};

// The session state sits in a shared_ptr that is copied into both scripts handed to peer_, so what
// the clear part records, and the switch to the secured flag, stay readable through the getters
// for as long as this object lives.
class MailPeer {
public:
    // login_answer: for IMAP, the answer to LOGIN/AUTHENTICATE after the
    // tag ("OK logged in" when empty), such as a referral. greeting: the
    // first line in place of the usual one (with its line end).
    MailPeer(PeerProtocol protocol, PeerTls tls, const TlsIdentity* identity, std::string login_answer = "",
             std::string greeting = "")
        : state_(std::make_shared<State>(protocol, tls, std::move(login_answer), std::move(greeting))),
          peer_(script(state_), 0, "", clear_part(state_), identity)
    {
    }

    // The peer's port as text, so a test can put it straight into a command line.
    std::string port() const { return peer_.port(); }
    void join() { peer_.join(); }
    // Read these after join().
    std::string clear() const { return state_->clear; }
    // Bytes read after TLS began come from peer_, not from State, which only records the clear
    // part.
    std::string secured() const { return peer_.received(); }
    // The clear part comes first because everything before STARTTLS precedes the TLS bytes; with
    // implicit TLS no clear part runs, so clear() stays empty and this equals secured().
    std::string everything() const { return clear() + secured(); }
    bool handshake_done() const { return peer_.handshake_done(); }
    bool sni_sent() const { return peer_.sni_sent(); }
    const std::string& server_name() const { return peer_.server_name(); }

private:
    // One side of the conversation: lines and counted bytes in, text out.
    struct Channel {
        // Returns one line with its line end; an empty result means the other side closed, and
        // converse ends on it.
        std::function<std::string()> read_line;
        // Up to the count given, fewer when the other side closes first.
        std::function<std::string(size_t)> read;
        std::function<void(const std::string&)> write;
    };

    // go_on keeps reading, start_tls means the go-ahead has been written and the clear
    // conversation must stop here, end means quit or close.
    enum class Step { go_on, start_tls, end };

    struct State {
        State(PeerProtocol p, PeerTls t, std::string login, std::string first_line)
            : protocol(p), tls(t), login_answer(std::move(login)), first_line(std::move(first_line))
        {
        }
        PeerProtocol protocol;
        PeerTls tls;
        std::string login_answer, first_line;
        std::string clear;
        // Set as the TLS part starts, which turns announces_tls and takes_tls false, so STARTTLS
        // is neither offered nor taken a second time inside TLS.
        bool secured = false;
        bool in_data = false;  // SMTP DATA, NNTP POST
        int continuations = 0;  // lines still to come for an AUTH
        // The tag of an IMAP AUTHENTICATE, kept so the answer to its continuation line carries it.
        std::string pending_tag;

        // For refused, STARTTLS is listed but takes_tls stays false, so the command itself gets
        // the refusal, such as SMTP's 454.
        bool announces_tls() const { return !secured && (tls == PeerTls::starttls || tls == PeerTls::refused); }
        bool takes_tls() const { return !secured && tls == PeerTls::starttls; }

        std::string greeting() const
        {
            // A greeting passed to the constructor wins for every protocol; HTTP has none by
            // default because the client speaks first, and an empty write sends nothing.
            if (!first_line.empty()) return first_line;
            switch (protocol) {
            case PeerProtocol::smtp: return "220 peer.test.example ESMTP\r\n";
            case PeerProtocol::pop3: return "+OK peer ready\r\n";
            case PeerProtocol::imap: return "* OK peer ready\r\n";
            case PeerProtocol::nntp: return "200 peer ready, posting allowed\r\n";
            case PeerProtocol::http: return "";
            }
            return "";
        }

        // The conversation until the client quits or closes, or TLS begins.
        Step converse(Channel& c)
        {
            for (;;) {
                std::string line = c.read_line();
                // A line cut short by a close still has bytes and is answered; only a read that
                // got nothing ends the loop.
                if (line.empty()) return Step::end;
                Step s = answer(c, line);
                if (s != Step::go_on) return s;
            }
        }

        // Words are split on spaces only and end at a space, CR or LF; index counts from 0.
        // Example: for "a1 login u p\r\n" and index 1, the first pass skips "a1" and leaves at on
        // the space at 2, the second finds "login" and returns "LOGIN". Too few words give "".
        static std::string upper_word(const std::string& line, size_t index)
        {
            size_t at = 0;
            for (size_t i = 0; i <= index; ++i) {
                at = line.find_first_not_of(' ', at);
                if (at == std::string::npos) return "";
                size_t end = line.find_first_of(" \r\n", at);
                if (i == index) {
                    std::string w = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
                    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char ch) { return std::toupper(ch); });
                    return w;
                }
                // When the word ran to the end of the line, end is npos, and the next
                // find_first_not_of returns npos, so a later index yields "".
                at = end;
            }
            return "";
        }

        Step answer(Channel& c, const std::string& line)
        {
            switch (protocol) {
            case PeerProtocol::smtp: return smtp(c, line);
            case PeerProtocol::pop3: return pop3(c, line);
            case PeerProtocol::imap: return imap(c, line);
            case PeerProtocol::nntp: return nntp(c, line);
            case PeerProtocol::http: return http(c, line);
            }
            return Step::end;
        }

        Step smtp(Channel& c, const std::string& line)
        {
            // Inside DATA, lines are swallowed until a lone dot, ended by CR LF or bare LF, and
            // only then is the message acknowledged.
            if (in_data) {
                if (line == ".\r\n" || line == ".\n") {
                    in_data = false;
                    c.write("250 2.0.0 queued\r\n");
                }
                return Step::go_on;
            }
            if (continuations > 0) {
                // The count of lines still expected sets the reply: LOGIN with no initial answer
                // starts at 2, so its first line gets another 334 and its second gets 235; in
                // every other case one line is left, and it gets 235.
                c.write(--continuations ? "334 UGFzc3dvcmQ6\r\n" : "235 2.7.0 accepted\r\n");
                return Step::go_on;
            }
            std::string verb = upper_word(line, 0);
            // Only EHLO is refused here; HELO falls through to the next branch and gets the same
            // 250 list, which for no_extensions carries no STARTTLS.
            if (verb == "EHLO" && tls == PeerTls::no_extensions) {
                c.write("502 5.5.2 unknown\r\n");
            } else if (verb == "EHLO" || verb == "HELO") {
                c.write(std::string("250-peer.test.example\r\n") + (announces_tls() ? "250-STARTTLS\r\n" : "") +
                        "250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n");
            } else if (verb == "STARTTLS") {
                if (!takes_tls()) {
                    c.write("454 4.7.0 TLS not available\r\n");
                    return Step::go_on;
                }
                // The go-ahead goes out in the clear before start_tls is returned, so the client
                // reads it before it starts its handshake.
                c.write("220 2.0.0 go ahead\r\n");
                return Step::start_tls;
            } else if (verb == "AUTH") {
                // Only the mechanism's name is compared; the initial answer is uppercased too, but
                // only whether it is empty counts.
                std::string mechanism = upper_word(line, 1), initial = upper_word(line, 2);
                if (mechanism == "LOGIN") {
                    continuations = initial.empty() ? 2 : 1;
                    c.write(initial.empty() ? "334 VXNlcm5hbWU6\r\n" : "334 UGFzc3dvcmQ6\r\n");
                } else if (initial.empty()) {
                    continuations = 1;
                    c.write("334 \r\n");
                } else {
                    c.write("235 2.7.0 accepted\r\n");
                }
            } else if (verb == "DATA") {
                in_data = true;
                c.write("354 go on\r\n");
            } else if (verb == "QUIT") {
                c.write("221 2.0.0 bye\r\n");
                return Step::end;
            } else if (verb == "MAIL" || verb == "RCPT" || verb == "RSET" || verb == "NOOP") {
                c.write("250 2.0.0 ok\r\n");
            } else {
                c.write("502 5.5.2 unknown\r\n");
            }
            return Step::go_on;
        }

        Step pop3(Channel& c, const std::string& line)
        {
            // AUTH always waits for exactly one more line, and whatever it holds is accepted.
            if (continuations > 0) {
                --continuations;
                c.write("+OK in\r\n");
                return Step::go_on;
            }
            std::string verb = upper_word(line, 0);
            if (verb == "CAPA" && tls == PeerTls::no_extensions) {
                c.write("-ERR unknown\r\n");
            } else if (verb == "CAPA") {
                // A multi-line answer closed by a lone dot; STLS is listed only while
                // announces_tls holds.
                c.write(std::string("+OK list\r\nUSER\r\nSASL PLAIN\r\n") + (announces_tls() ? "STLS\r\n" : "") + ".\r\n");
            } else if (verb == "STLS") {
                if (!takes_tls()) {
                    c.write("-ERR not now\r\n");
                    return Step::go_on;
                }
                c.write("+OK begin TLS\r\n");
                return Step::start_tls;
            } else if (verb == "AUTH") {
                continuations = 1;
                c.write("+ \r\n");
            } else if (verb == "STAT") {
                c.write("+OK 0 0\r\n");
            } else if (verb == "LIST" || verb == "UIDL") {
                c.write("+OK\r\n.\r\n");
            } else if (verb == "QUIT") {
                c.write("+OK bye\r\n");
                return Step::end;
            } else if (verb == "USER" || verb == "PASS" || verb == "APOP" || verb == "NOOP") {
                c.write("+OK\r\n");
            } else {
                c.write("-ERR unknown\r\n");
            }
            return Step::go_on;
        }

        std::string login_result(const std::string& tag) const
        {
            // An empty login_answer gives the default success, so an IMAP test only passes text
            // when it wants something else, such as a referral.
            return tag + " " + (login_answer.empty() ? "OK logged in" : login_answer) + "\r\n";
        }

        Step imap(Channel& c, const std::string& line)
        {
            if (continuations > 0) {
                --continuations;
                c.write(login_result(pending_tag));
                return Step::go_on;
            }
            // Both words come back uppercased, so the tag echoed in replies is uppercase too:
            // "a001" is answered as "A001". A line with no second word gives an empty verb and
            // falls to the catch-all OK.
            std::string tag = upper_word(line, 0), verb = upper_word(line, 1);
            // "UID SEARCH" and the like are handled as the plain command.
            if (verb == "UID") verb = upper_word(line, 2);
            if (verb == "CAPABILITY") {
                c.write(std::string("* CAPABILITY IMAP4rev1 AUTH=PLAIN") + (announces_tls() ? " STARTTLS" : "") +
                        "\r\n" + tag + " OK done\r\n");
            } else if (verb == "STARTTLS") {
                if (!takes_tls()) {
                    c.write(tag + " BAD not now\r\n");
                    return Step::go_on;
                }
                c.write(tag + " OK begin TLS\r\n");
                return Step::start_tls;
            } else if (verb == "LOGIN") {
                c.write(login_result(tag));
            } else if (verb == "AUTHENTICATE") {
                continuations = 1;
                pending_tag = tag;
                c.write("+ \r\n");
            } else if (verb == "SELECT" || verb == "EXAMINE") {
                c.write("* 0 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen)\r\n" + tag + " OK [READ-WRITE] done\r\n");
            } else if (verb == "SEARCH") {
                c.write("* SEARCH\r\n" + tag + " OK done\r\n");
            } else if (verb == "APPEND") {
                // The message comes as a literal: {n} asks for a go-ahead, {n+} not.
                size_t open = line.rfind('{');
                // strtoul stops at the first non-digit, so "{12}" and "{12+}" both give 12; a line
                // with no brace gives 0.
                size_t size = open == std::string::npos ? 0 : std::strtoul(line.c_str() + open + 1, nullptr, 10);
                // The go-ahead is skipped when "+}" appears anywhere in the line, not just in the
                // last brace.
                if (line.find("+}") == std::string::npos) c.write("+ go on\r\n");
                // The literal is read by count so that lines inside the message are never taken as
                // commands.
                c.read(size);
                c.read_line();  // the end of the command after the literal
                c.write(tag + " OK [APPENDUID 1 1] done\r\n");
            } else if (verb == "LOGOUT") {
                c.write("* BYE bye\r\n" + tag + " OK done\r\n");
                return Step::end;
            } else {
                // Every command not matched above gets a plain tagged OK, so unexpected commands
                // never stall a run.
                c.write(tag + " OK done\r\n");
            }
            return Step::go_on;
        }

        Step nntp(Channel& c, const std::string& line)
        {
            if (in_data) {
                if (line == ".\r\n" || line == ".\n") {
                    in_data = false;
                    c.write("240 article posted\r\n");
                }
                return Step::go_on;
            }
            std::string verb = upper_word(line, 0);
            // NNTP has no case for no_extensions; such a peer, like not_offered and a peer already
            // in TLS, answers 500, and only refused answers 580.
            if (verb == "STARTTLS") {
                if (takes_tls()) {
                    c.write("382 continue with TLS\r\n");
                    return Step::start_tls;
                }
                c.write(tls == PeerTls::refused ? "580 can not initiate TLS\r\n" : "500 unknown command\r\n");
            } else if (verb == "AUTHINFO") {
                // AUTHINFO USER asks for the password; any other AUTHINFO, such as PASS, is
                // accepted.
                c.write(upper_word(line, 1) == "USER" ? "381 password please\r\n" : "281 accepted\r\n");
            } else if (verb == "POST") {
                in_data = true;
                c.write("340 send it\r\n");
            } else if (verb == "QUIT") {
                c.write("205 bye\r\n");
                return Step::end;
            } else if (verb == "MODE") {
                c.write("200 posting allowed\r\n");
            } else if (verb == "CAPABILITIES") {
                c.write(std::string("101 capability list\r\nVERSION 2\r\nPOST\r\n") +
                        (announces_tls() ? "STARTTLS\r\n" : "") + ".\r\n");
            } else {
                c.write("500 unknown\r\n");
            }
            return Step::go_on;
        }

        Step http(Channel& c, const std::string& line)
        {
            // Request and header lines are read and ignored until the blank line that ends the
            // headers.
            if (line != "\r\n" && line != "\n") return Step::go_on;
            // Content-Length 6 matches the body "hello\n"; after it the conversation ends.
            c.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
                    "hello\n");
            return Step::end;
        }
    };

    static TlsPeer::ClearPart clear_part(const std::shared_ptr<State>& state)
    {
        // With implicit TLS there is no clear part; a null ClearPart goes to peer_ in its place.
        if (state->tls == PeerTls::implicit) return nullptr;
        return [state](int s) {
            Channel c;
            // A byte at a time, so nothing of the client's TLS hello is taken.
            c.read_line = [state, s] {
                std::string got;
                char ch;
                // The loop ends at a newline, or when recv gives no byte on close or error,
                // returning whatever came so far.
                while (::recv(s, &ch, 1, 0) == 1) {
                    got.push_back(ch);
                    if (ch == '\n') break;
                }
                // Every clear byte is recorded, including the command that asked for TLS.
                state->clear += got;
                return got;
            };
            c.read = [state, s](size_t n) {
                std::string got;
                char ch;
                while (got.size() < n && ::recv(s, &ch, 1, 0) == 1) got.push_back(ch);
                state->clear += got;
                return got;
            };
            c.write = [s](const std::string& text) { ::send(s, text.data(), text.size(), MSG_NOSIGNAL); };
            c.write(state->greeting());
            // True only when the clear conversation stopped for STARTTLS, STLS or the NNTP
            // command; quit or close gives false.
            return state->converse(c) == Step::start_tls;
        };
    }

    static TlsPeer::Script script(const std::shared_ptr<State>& state)
    {
        return [state](TlsPeer::Session& session) {
            // Set before any answer, so announces_tls and takes_tls are false for the whole TLS
            // part.
            state->secured = true;
            Channel c;
            // The lambdas hold session by reference; that holds because c lives only for this
            // call.
            c.read_line = [&session] { return session.read_line(); };
            c.read = [&session](size_t n) { return session.read(n); };
            c.write = [&session](const std::string& text) { session.write(text); };
            // After STARTTLS the greeting was already sent in the clear, so only implicit TLS
            // greets here.
            if (state->tls == PeerTls::implicit) c.write(state->greeting());
            state->converse(c);
        };
    }

    // Declared before peer_, so it is built first: peer_'s initializer passes state_ to script and
    // clear_part, which copy it and read its tls field, and that needs a live State.
    std::shared_ptr<State> state_;
    TlsPeer peer_;
};
