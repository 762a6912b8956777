/*
 * Fills o.pass from a secret source, where "-passcmd:" is used over "-passfile:" when both are
 * set; with neither set, the password stays as given and the call succeeds.
 */
#include "engine/run/password_source.h"

#include <string>

#include "base/text_stream.h"
#include "platform/secret_sources.h"

bool take_password_from_source(OptionState& o, int timeout_seconds)
{
    if (o.passcmd.empty() && o.passfile.empty()) return true;
    std::string line, why;
    bool got = !o.passcmd.empty() ? first_line_of_command(o.passcmd.c_str(), timeout_seconds, line, why)
                                  : first_line_of_private_file(o.passfile.c_str(), line, why);
    if (!got) {
        error_stream << "No password: " << why.c_str() << "\r\n";
        return false;
    }
    o.pass = string(line.data(), line.size());
    return true;
}
