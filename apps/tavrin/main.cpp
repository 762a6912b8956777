// The tavrin program: one engine job with the program's own arguments. The
// report stream appears on standard output and the error stream on standard
// error as they are written; the exit status is the job's result.
//
// Run by a web server as a CGI program without arguments, the program takes
// the request's query text ("-cgi:-host:..."), when it begins with "-cgi",
// as its one argument: that is a web-mail request. Without a query it is the
// web mail's own address ("-cgi" alone: the mailbox list, or the login page).
#include <cstdio>
#include <cstring>

#include "base/text_stream.h"
#include "engine/run/engine_main.h"
#include "platform/environment.h"
#include "platform/live_temporaries.h"

int main(int argc, char** argv)
{
    // Interrupted or stopped, the program leaves no temporary file behind
    // (a document half fetched, a message handed to a command).
    remove_temporaries_on_signals();
    // Nothing reads the streams back here: they are only echoed.
    report_stream.set_sink(stdout, false);
    error_stream.set_sink(stderr, false);
    const char* query = get_env("QUERY_STRING");
    // The script's own address, without a query, is the web mail's way in.
    if (argc == 1 && get_env("GATEWAY_INTERFACE") && (!query || !*query)) query = "-cgi";
    if (argc == 1 && get_env("GATEWAY_INTERFACE") && query && std::strncmp(query, "-cgi", 4) == 0) {
        // The failures are shown on the page too: the error stream is kept.
        error_stream.set_sink(stderr, true);
        const char* cgi_argv[] = {argv[0], query, nullptr};
        return engine_main(2, cgi_argv);
    }
    return engine_main(argc, argv);
}
