// What every web-mail page begins with: the doctype, the language, the
// character set the answer's head names, the viewport, the stylesheet and
// the title; and the page's one <h1>.
#pragma once

#include <string>

#include "engine/options/option_state.h"

// The configured title, else "TAVRIN Web Mail" (the installation's own
// text: it goes in as it is).
std::string page_title(const OptionState& o);

// "<!DOCTYPE html>" ... "</head>": head_extra (a refresh, a pragma) goes
// right after the character set and the viewport. The title is HTML.
std::string document_start(const char* charset, const std::string& title,
                           const std::string& head_extra = std::string());

// The same with the page's character set and title.
std::string page_document_start(const OptionState& o, const std::string& head_extra = std::string());

// The page header as an <h1>: the default header and the one the title
// makes are the title as the <h1>; an installation's own header that has
// an <h1> stays as it is; one without gets the title as an <h1> that only
// a screen reader reads, in front of it.
std::string page_heading(const OptionState& o);

// The words of a label drawn with arrows ("<== Folder", "Create ==>"):
// what a screen reader reads for it ("Folder", "Create"). An arrow is a
// word made only of '<', '=', '>' and '-'; a label without one is given
// back as it is.
std::string label_words(const char* label);
