// Delivery-failure reports that come back to the list's mailbox: which
// messages are taken for one, and which recipient one says has failed.
#pragma once

#include <string>

#include "base/text_string.h"

// The subject begins with "Returned mail" or "Undeliverable", or the sender
// begins with "Mail delivery" or holds "MAILER-DAEMON" (all without case).
bool is_failure_report(const string& subject, const string& sender);

struct FailureReport {
    bool has_action = false;  // an "Action:" label
    bool failed = false;      // its value is "failed"
    std::string recipient;    // the address after "Final-Recipient:", or empty
    std::string status;       // the first word after a "Status:" that begins a line, or empty
};

// What a status code ("5.1.1", RFC 3463) says of the failure: permanent
// (5.x.x), a delay (4.x.x) or a refusal by policy (5.7.x), which says more
// of the sender's or the list's standing than of the member's mailbox.
enum class FailureClass { permanent, delay, policy, unknown };
FailureClass failure_class(const std::string& status);

// Reads the report's text: the value behind the first "Action:", and the
// address behind the first "Final-Recipient:" (blanks and an "RFC822;"
// skipped, the rest of the line, at most 1023 characters, reduced to the
// address), and the status code. Labels are found without case.
FailureReport read_failure_report(const char* text);
