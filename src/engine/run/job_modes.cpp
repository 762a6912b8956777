/*
 * Runs the special modes of a job from one table: each entry pairs a description with a
 * member-pointer flag of OptionState and a runner, and run_special_modes walks the table once,
 * calling every runner whose flag is nonzero with one shared ModeCall. The network runners share
 * settings built from the options, and the base64 runners filter standard input to standard
 * output.
 */
#include "engine/run/job_modes.h"

#include <cstdio>

#include "engine/options/option_state.h"
#include "engine/run/base64_filter.h"
#include "net/diagnostics/raw_socket_dump.h"
#include "net/diagnostics/sap_announcements.h"
#include "net/diagnostics/udp_exchange.h"
#include "xml/xml_commands.h"

namespace {

// What a mode is given: the run's options and time-out, and the whole
// argument vector.
struct ModeCall {
    const OptionState& o;
    int timeout;
    int argc;
    const char* const* argv;
};

struct SpecialMode {
    const char* description;
    int OptionState::*flag;
    int (*run)(const ModeCall& call);  // 0 or 1
};

int decode_base64(const ModeCall&) { return decode_base64_stream(stdin, stdout); }

int encode_base64(const ModeCall& c) { return encode_base64_stream(stdin, stdout, c.o.wrap); }

// The endpoints of the network diagnostics: "-host:", "-port:", "-if:";
// "-mcastdump" with a verbose level sends, without one it counts.
DiagnosticSettings diagnostic_settings(const ModeCall& c)
{
    const OptionState& o = c.o;
    // Without "-mcastdump" the role is dump; with it, a verbose level above zero sends and level
    // zero counts.
    DatagramRole role = !o.mcastdump ? DatagramRole::dump : o.verbose > 0 ? DatagramRole::send : DatagramRole::count;
    // The settings hold c_str pointers into o's strings, so they are only good while o lives and
    // those strings are unchanged.
    return {o.smtp_host.c_str(), o.smtp_port.c_str(), o.interface_address.c_str(), role, o.verbose, c.timeout};
}

int raw_socket(const ModeCall& c) { return raw_socket_dump(diagnostic_settings(c)); }

int sap(const ModeCall& c) { return sap_announcements(diagnostic_settings(c)); }

int udp(const ModeCall& c) { return udp_exchange(diagnostic_settings(c)); }

int xml(const ModeCall& c) { return xml_commands(c.o.file.c_str(), c.timeout, c.argc, c.argv); }

// Table order is run order: with both "-xml" and "-udp" set, the XML commands run before the UDP
// tests.
const SpecialMode special_modes[] = {
    {"raw-socket tests", &OptionState::rawsock, raw_socket},
    {"SAP multicast tests", &OptionState::sap, sap},
    {"XML commands", &OptionState::xml, xml},
    {"UDP tests", &OptionState::udp, udp},
    {"base64 decoding", &OptionState::decode_base64, decode_base64},
    {"base64 encoding", &OptionState::encode_base64, encode_base64},
};

}  // namespace

int run_special_modes(const OptionState& o, int timeout, int argc, const char* const* argv)
{
    int result = 0;
    ModeCall call{o, timeout, argc, argv};
    for (const SpecialMode& mode : special_modes)
        if (o.*mode.flag) result |= mode.run(call);
    return result;
}
