#include "engine/core/failure_words.h"

#include "base/text_stream.h"

void say_failure_words(const Connection& client)
{
    if (!client.failure_words.empty()) error_stream << client.failure_words.c_str() << "\r\n";
}

void say_login_failure(const Connection& client)
{
    if (!client.failure_words.empty()) {
        error_stream << client.failure_words.c_str() << "\r\n";
    } else if (client.connected() && client.reply[0]) {
        std::string line = client.reply;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        error_stream << "login refused: " << line.c_str() << "\r\n";
    } else {
        error_stream << "login failed: the connection to " << client.host_name << ":" << client.service_name
                     << " ended\r\n";
    }
}
