#include "engine/run/job_modes.h"

#include <cstdio>

#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "engine/run/base64_filter.h"
#include "engine/webmail/web_form.h"
#include "net/diagnostics/raw_socket_dump.h"
#include "net/diagnostics/sap_announcements.h"
#include "net/diagnostics/udp_exchange.h"
#include "xml/xml_commands.h"

namespace {

struct SpecialMode {
    const char* description;
    int OptionState::*flag;
    int (*run)(int argc, const char* const* argv);  // 0 or 1; null: not in this build
};

int decode_base64(int, const char* const*) { return decode_base64_stream(stdin, stdout); }

int encode_base64(int, const char* const*) { return encode_base64_stream(stdin, stdout, options().wrap); }

// The endpoints of the network diagnostics: "-host:", "-port:", "-if:";
// "-mcastdump" with a verbose level sends, without one it counts.
DiagnosticSettings diagnostic_settings()
{
    const OptionState& o = options();
    DatagramRole role = !o.mcastdump ? DatagramRole::dump : o.verbose > 0 ? DatagramRole::send : DatagramRole::count;
    return {o.smtp_host.c_str(), o.smtp_port.c_str(), o.interface_address.c_str(), role, o.verbose,
            process_state().timeout};
}

int raw_socket(int, const char* const*) { return raw_socket_dump(diagnostic_settings()); }

int sap(int, const char* const*) { return sap_announcements(diagnostic_settings()); }

int udp(int, const char* const*) { return udp_exchange(diagnostic_settings()); }

const SpecialMode special_modes[] = {
    {"web-mail forms", &OptionState::web_mode, read_web_form},
    {"raw-socket tests", &OptionState::rawsock, raw_socket},
    {"SAP multicast tests", &OptionState::sap, sap},
    {"XML commands", &OptionState::xml, xml_commands},
    {"UDP tests", &OptionState::udp, udp},
    {"base64 decoding", &OptionState::decode_base64, decode_base64},
    {"base64 encoding", &OptionState::encode_base64, encode_base64},
};

}  // namespace

int run_special_modes(int argc, const char* const* argv)
{
    int result = 0;
    for (const SpecialMode& mode : special_modes) {
        if (!(options().*mode.flag)) continue;
        if (mode.run) result |= mode.run(argc, argv);
        else error_stream << "ERROR: " << mode.description << " are not available in this build\r\n";
    }
    return result;
}
