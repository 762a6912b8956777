/*
 * Keeps the web answer's HTTP head open in the call state so that a later status line can still
 * join it, and holds text meant for the body until end_web_head writes the blank line and then
 * that text. write_web_refusal relies on this order: it adds its status first, then ends the head
 * and writes its page.
 */
#include "engine/webmail/web_head.h"

#include "base/text_stream.h"
#include "base/text_utils.h"
#include "engine/options/option_state.h"
#include "engine/webmail/web_document.h"

void open_web_head()
{
    call_state().web_head_open = 1;
    call_state().web_head_notes.clear();
}

bool web_head_is_open() { return call_state().web_head_open != 0; }

void note_after_web_head(const string& text)
{
    if (web_head_is_open()) call_state().web_head_notes += text;
    else report_stream << text;
}

void end_web_head()
{
    CallState& c = call_state();
    // Calling it again after the head is closed writes no second blank line.
    if (!c.web_head_open) return;
    c.web_head_open = 0;
    report_stream << "\r\n" << c.web_head_notes;
    c.web_head_notes.clear();
}

void write_web_refusal(const char* status, const char* text)
{
    if (status && web_head_is_open()) report_stream << "Status: " << status << "\r\n";
    end_web_head();
    string escaped = html_escape(text);
    report_stream << document_start(options().charset.c_str(), escaped.c_str()).c_str() << "\r\n<body><main><h1>"
                  << escaped << "</h1></main></body></html>\r\n";
}
