// The web mail bound to its mail server. When the configuration file names
// the mail host (HOST, POP3_HOST, IMAP_HOST) or the protocol (IMAP, NOIMAP,
// MAIL, NOMAIL), a request reads from that server: one that names another
// host ("-host:", tavrin_host) or protocol ("-imap") is refused with a 400
// page, unless WEBHOSTS lists the host it names ("*": any host). The ports
// are always the configuration's: no request names one. Basic authorization
// ("-auth") is only for the configured server itself, so a link can never
// make the browser ask for a password that goes elsewhere. Without a
// configured host a request may name any host (and never "-auth").
#pragma once

#include "engine/options/option_state.h"

// The server as the configuration left it, before the request's tokens.
void remember_configured_server(const OptionState& o);

// 0 when the request may read from the server it names; 1 when it is
// refused (the page is written and the job skipped).
int check_web_server(OptionState& o);
