#include "engine/core/failure_words.h"

#include "base/report_text.h"
#include "base/text_stream.h"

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
