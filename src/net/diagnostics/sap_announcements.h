// SAP announcements: sent to the group, or received from it and shown ("-sap").
#pragma once

#include "net/diagnostics/diagnostic_settings.h"

int sap_announcements(const DiagnosticSettings& settings);
