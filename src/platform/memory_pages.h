// Handing memory that will not be read again back to the system while the
// block it lies in stays allocated.
#pragma once

#include <cstddef>

// The whole pages between from and to are given back: they then read as
// zeros (a block from new or malloc, or an anonymous mapping). Pages that
// from or to cut are kept.
void release_pages(char* from, char* to);
