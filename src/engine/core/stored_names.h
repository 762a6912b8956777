// The names of the part files one run has stored. A name the run has
// already written is never written over: the part gets the next "Copy%d_"
// name, as "-unique" gives for a file that was there before the run. The
// search for a free name goes on from where the last one for the same name
// stopped, so the ten-thousandth part of one name costs what the first did.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text_string.h"

class StoredNames {
public:
    // The path to store a part named name in directory, now taken for this
    // run. A name written before in the run, and with unique a file that
    // exists, make it "Copy%d_" + name (the first free d); a name longer
    // than the folder takes is shortened first, keeping its extension (and
    // a copy name is shortened to fit whole). name becomes the name used.
    string claim(const string& directory, string& name, bool unique);
    // Forgets every name (a new run).
    void clear();
    // How many paths the run has claimed, and those claimed after the
    // first mark of them, in order.
    size_t claimed() const { return order_.size(); }
    std::vector<std::string> claimed_since(size_t mark) const;

private:
    bool taken(const string& path, bool unique) const;

    std::unordered_set<std::string> written_;                // paths stored in this run
    std::unordered_map<std::string, unsigned long> next_copy_;  // path of a name: its next d to try
    std::vector<std::string> order_;                           // the paths claimed, in order
};

// The run's names; engine_main empties them at the start of every run.
StoredNames& stored_names();
