// The words of a command: read once from a text the user wrote (a program
// with its own arguments), and written back so that a reader sees exactly
// which words a program was given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Splits text into words at blanks and tabs. Inside '...' every byte is
// taken as it is; inside "..." a backslash keeps the next '"' or '\\'; out
// of quotes a backslash keeps the next byte. Nothing else is special: no
// variable, wildcard, redirection or second command. False, with the reason,
// for an unclosed quote or more than max_command_words words.
constexpr size_t max_command_words = 256;
bool split_command_words(const char* text, std::vector<std::string>& words, std::string& why);

// The words one after another, each as is when it holds only letters,
// digits and "+-./:=@_%,", else in single quotes; a control byte or a quote
// within shows as an escape in $'...' (so one word stays on one line).
std::string command_words_text(const std::vector<std::string>& words);

// A name of ours or of a message's, as one word that cannot be taken for an
// option: "./" before it when it begins with '-'.
std::string not_an_option(const std::string& path);
