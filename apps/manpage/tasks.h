// The manual page's guide by task (sending, receiving, stores, TLS and
// passwords, web mail, list server, library) and its list of common
// mistakes: text of the page's own, with the options each task uses named
// from the option table.
#pragma once

#include <string>
#include <vector>

struct Task {
    const char* title;
    const char* text;
    std::vector<const char*> options;  // each must be an option of the table
    std::vector<const char*> examples;
};

struct Mistake {
    const char* message;  // what tavrin says, as it says it
    const char* meaning;  // why, and what to do
};

const std::vector<Task>& tasks();
const std::vector<Mistake>& common_mistakes();
