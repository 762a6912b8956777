// The state of one call of engine_main (or of one web-mail request): set
// up when the call starts and kept across the repetitions of its run.
#pragma once

#include "base/text_string.h"

struct CallState {
    string base_path;
    string config_file;
    // The file is tavrin.txt of the current folder, found only because it
    // lies there (no TAVRIN_CONFIG, no "-config:"): it may start no program.
    int config_in_current_folder = 0;
    string meter_file;
    string saved_web_base;  // the web-mail base folder with its separator
    // The HTTP head of a web-mail answer is still open (its blank line not
    // yet written), and what is to follow that blank line.
    int web_head_open = 0;
    string web_head_notes;
    int web_page_plain = 0;  // the page went on as plain text (<plaintext>)
    int web_page_html = 0;   // the answer's content type is text/html
    // The folder of this request's uploads (removed at the end of the call).
    string upload_folder;
};

CallState& call_state();
