// The HTTP head of a web-mail answer. The web-mail option reader writes its
// header lines and leaves the head open; whatever writes the first byte of
// the page ends it, so that a status line written later (an authorization
// refusal) still lands in the head, and a download's bytes follow the blank
// line directly.
#pragma once

#include "base/text_string.h"

void open_web_head();
bool web_head_is_open();
// Text for the report stream that must not go into the head: written right
// after the head's blank line (or at once when the head is closed).
void note_after_web_head(const string& text);
// Writes the blank line that ends the head, then the notes; nothing when
// the head is not open.
void end_web_head();

// Answers with a short page in place of the job: the status ("400 BAD
// REQUEST") joins the head while it is open, and the page says text.
void write_web_refusal(const char* status, const char* text);
