// A raw socket that reads IP packets and shows them ("-rawsock").
#pragma once

#include "net/diagnostics/diagnostic_settings.h"

int raw_socket_dump(const DiagnosticSettings& settings);
