/*
 * Writes the cause of a failed connection or login to the error stream, passing every piece of
 * server text through report_safe. say_login_failure prefers the client's own failure words, then
 * the server's reply, then the connection's end.
 */
#include "engine/core/failure_words.h"

#include "base/report_text.h"
#include "base/text_stream.h"
#include "protocol/sasl.h"

// The words may hold what a server sent (its greeting, its refusal): they
// reach the error stream with its controls shown as '?'.
void say_failure_words(const Connection& client)
{
    if (!client.failure_words.empty()) error_stream << report_safe(client.failure_words.c_str()) << "\r\n";
}

void say_login_failure(const Connection& client)
{
    if (!client.failure_words.empty()) {
        say_failure_words(client);
    } else if (client.connected() && client.reply[0]) {
        std::string line = client.reply;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        error_stream << "login refused: " << report_safe(line.c_str()) << "\r\n";
    } else {
        error_stream << "login failed: the connection to " << client.host_name << ":" << client.service_name
                     << " ended\r\n";
    }
}

void say_refused_reply(const Connection& client)
{
    if (client.sasl_error.empty()) {
        error_stream << report_safe_reply(client.reply) << "\r\n";
        return;
    }
    // With a token error, the reply's own line end is cut first, so the reply and the token error
    // each end with exactly one CRLF.
    std::string line = client.reply;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    error_stream << report_safe(line.c_str()) << "\r\n"
                 << "The server refused the token: " << report_safe(sasl_error_line(client.sasl_error).c_str())
                 << "\r\n";
}
