// What the manual page says of an option or a configuration keyword: each
// row of the readers' tables carries its own (the first row of a name that
// appears twice; the others none).
#pragma once

struct Help {
    const char* argument = nullptr;  // what its value is ("address"); "" when it takes none
    const char* meaning = nullptr;   // one line; null on a second row of a name
};
