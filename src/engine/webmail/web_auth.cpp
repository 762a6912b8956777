#include "engine/webmail/web_auth.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/nocase.h"
#include "base/text_stream.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_document.h"
#include "engine/webmail/web_head.h"
#include "platform/environment.h"

namespace {

// A browser asks for credentials only when the 401 names the scheme and
// the realm.
void challenge(const OptionState& o)
{
    const string& title = o.title;
    string realm = title.empty() ? string("TAVRIN Web Mail") : title.replace_all("\"", "'");
    report_stream << "WWW-Authenticate: Basic realm=\"" << realm << "\"\r\n";
}

// The refusal: its status line joins the open head.
bool refuse(const OptionState& o, const char* status, bool challenging)
{
    report_stream << "Status: " << status << "\r\n";
    if (challenging) challenge(o);
    if (!web_head_is_open()) report_stream << "\r\n";  // the head already ended: the status stays a page line
    end_web_head();
    // The page names the refusal (the status's words) and nothing else.
    std::string words = std::strchr(status, ' ') + 1;
    report_stream << document_start(o.charset.c_str(), words).c_str() << "\r\n<body><main><h1>" << words.c_str()
                  << "</h1></main></body></html>\r\n";
    return false;
}

}  // namespace

bool decode_basic_credentials(const char* token, string& user, string& password)
{
    std::string text = base64_decode(token, std::strlen(token));
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    user = string(text.data(), colon);
    password = string(text.data() + colon + 1, text.size() - colon - 1);
    return true;
}

bool check_web_authorization(const OptionState& o, RunFields& run)
{
    const char* type = get_env("AUTH_TYPE");
    if (type && nocase_compare(type, "Basic") != 0) return refuse(o, "403 UNSUPPORTED AUTHENTICATION TYPE", false);
    const char* authorization = get_env("HTTP_AUTHORIZATION");
    if (!authorization) return refuse(o, "401 AUTHORIZATION NEEDED", true);
    char token[1024] = "";
    std::sscanf(authorization, "%*s %1023s", token);
    if (!decode_basic_credentials(token, run.user, run.pass)) return refuse(o, "400 BAD REQUEST", false);
    if (o.logout) return refuse(o, "401 ACCESS DENIED", false);
    return true;
}

void ask_for_credentials_again(const OptionState& o)
{
    if (!web_head_is_open()) return;
    report_stream << "Status: 401 AUTHORIZATION NEEDED\r\n";
    challenge(o);
}
