// How many messages neomutt finds in a Maildir or an mbox file: it opens
// the folder read-only in a terminal of its own (script(1)), shows the
// count on its status line and quits at once. -1 when it said nothing.
#pragma once

#include <cstdlib>
#include <string>

#include "command.h"

inline int neomutt_count(const std::string& box)
{
    std::string neomutt = "env TERM=xterm HOME=/tmp neomutt -n -F /dev/null -R -f '" + box +
                          "' -e 'set folder=/tmp status_format=COUNT=%m=' -e 'push q'";
    CommandResult r = run_command_line("cd /tmp && timeout 30 script -qc \"" + neomutt + "\" /dev/null < /dev/null");
    size_t at = r.out.rfind("COUNT=");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 6);
}
