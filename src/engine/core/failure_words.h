// The cause of a failed connection or login in words, said on the error
// stream before the lines with the numbers that scripts read.
#pragma once

#include "net/connection.h"

// What the client noted of its failure (TLS, a greeting of another
// protocol, a message larger than the server takes), if anything.
void say_failure_words(const Connection& client);
// Why a login failed: what the client noted, else the server's refusal
// ("login refused: " and its line), else the connection's end.
void say_login_failure(const Connection& client);
// The server's reply to a refused login, ending the line begun before it
// ("Login failed: "), as it always has: with its own line end and one more.
// When a token was refused, the reply ends its line once and the token
// error the server sent follows on the next ("The server refused the
// token: ...").
void say_refused_reply(const Connection& client);
