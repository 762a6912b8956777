/*
 * Escapes text for a man page so that dots, quotes, backslashes and option dashes print as
 * themselves, and builds bold-and-italic option terms. roff_term passes both of its parts through
 * roff_text, so all escaping follows one set of rules.
 */
#include "roff.h"

std::string roff_text(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Before the first character counts as a blank, so a leading '-' always becomes \-.
        char before = i ? text[i - 1] : ' ';
        if (c == '\\') out += "\\e";
        else if (c == '-' && (before == ' ' || before == '(' || before == ',' || before == '/' || i == 0)) out += "\\-";
        else if (c == '\n') out += ' ';  // one line stays one line
        else out += c;
    }
    return out;
}

std::string roff_term(const std::string& name, const std::string& argument, bool blank_between)
{
    std::string trimmed = name;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    std::string out = "\\fB" + roff_text(trimmed);
    if (!argument.empty()) out += std::string(blank_between ? "\\fR \\fI" : "\\fI") + roff_text(argument);
    return out + "\\fR";
}
