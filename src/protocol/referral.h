// An IMAP referral ("[REFERRAL imap://user;AUTH=PLAIN@host:port/]" in a
// greeting or a login's answer): the server it names, read in one place for
// the reader and the upload client.
#pragma once

#include <string>
#include <string_view>

struct ImapReferral {
    std::string user;  // empty when the URL names none
    std::string host;
    std::string port;  // the URL's, else the default given
};

// The server a referral URL names ("imap://user;AUTH=*@host:port/", as a
// REFERRAL response code carries it): false when it names no host. Names
// longer than 255 bytes are cut.
bool read_imap_referral_url(std::string_view url, const std::string& default_port, ImapReferral& out);
