// The pages' stylesheet, written into each page's head (nothing is fetched
// for it), and the Content-Security-Policy that every web-mail answer
// carries: no script, plug-in, frame or change of the base URL; images
// only from the web mail itself (a message's own parts, by their download
// links); forms only to the web mail;
// and only this stylesheet, named by its SHA-256 hash (so the styles of an
// HTML message do not apply: it cannot restyle or cover the page's own
// buttons).
#pragma once

#include <string>

// "<style>...</style>"
std::string page_style_element();

// The policy's value.
std::string content_security_policy();
