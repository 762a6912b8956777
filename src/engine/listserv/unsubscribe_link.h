// The one-click unsubscribe link of a member's copy of a post (RFC 8058):
// the web mail's address with a request that names the list file, the
// member and a token, the list key's full mark (list_key.h) "unsubscribe",
// the list file's path and the member's address in lower case. The token
// is the request's only credential: no session, no form token; it cannot
// be made without the key, and it opens nothing but that member's leaving
// that list.
//
// The request is "-cgiunsub&list=PATH&member=ADDRESS&token=HEX" after the
// web mail's address and a '?' (the web mail takes a query beginning with
// "-cgi" as its request); PATH is the list file's absolute path, as the web
// mail's program must find it.
#pragma once

#include <string>

#include "engine/listserv/list_key.h"

// The token for member of the list file at list_path; empty without a key.
std::string unsubscribe_token(const ListKey& key, const std::string& list_path, const std::string& member);

// The link for member; empty when base or the key is empty.
std::string unsubscribe_link(const std::string& base, const ListKey& key, const std::string& list_path,
                             const std::string& member);

// What a one-click request did.
enum class OneClickResult {
    removed,     // the member was on the list and is no more
    not_member,  // the token is right, but the address is not (or no more) on the list
    refused,     // no key beside the list file, or a wrong token: nothing changed
    failed,      // the list file could not be read or written
};

// Checks the token against the key beside the list file and marks the
// member as left ('#'), writing the list file by rename. Never makes a key.
OneClickResult unsubscribe_by_token(const std::string& list_path, const std::string& member,
                                    const std::string& token);
