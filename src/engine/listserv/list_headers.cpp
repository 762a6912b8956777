/*
 * Builds the List-Id value and the header lines added to each copy of a post.
 */
#include "engine/listserv/list_headers.h"

namespace {

// The header line limit. The folded line " <url>" is the URL plus 3 bytes, so a 995-byte URL fits
// and a 996-byte URL is left out.
constexpr size_t max_line = 998;

}  // namespace

std::string list_id_value(const std::string& setting, const std::string& list_address)
{
    // A setting without '<' is wrapped in <...>; a setting with '<' is used as it is.
    if (!setting.empty()) return setting.find('<') == std::string::npos ? "<" + setting + ">" : setting;
    std::string id = list_address;
    size_t at = id.rfind('@');
    if (at != std::string::npos) id[at] = '.';
    return "<" + id + ">";
}

std::string list_header_lines(const std::string& list_id, const std::string& list_address,
                              const std::string& unsubscribe_url)
{
    const std::string mailto = "<mailto:" + list_address;
    std::string lines = "List-Id: " + list_id + "\r\n" +
                        "List-Post: " + mailto + ">\r\n" +
                        "List-Help: " + mailto + "?subject=help>\r\n" +
                        "List-Unsubscribe: " + mailto + "?subject=unsubscribe>";
    bool one_click = !unsubscribe_url.empty() && unsubscribe_url.size() + 3 <= max_line;
    if (one_click) lines += ",\r\n <" + unsubscribe_url + ">";
    lines += "\r\n";
    // The one-click line appears only when the link was added.
    if (one_click) lines += "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n";
    lines += "Precedence: list\r\nX-Loop: " + list_address + "\r\n";
    return lines;
}
