// Plain UDP datagrams sent to a host or read from a port ("-udp").
#pragma once

#include "net/diagnostics/diagnostic_settings.h"

int udp_exchange(const DiagnosticSettings& settings);
