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
