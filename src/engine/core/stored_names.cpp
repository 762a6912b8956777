#include "engine/core/stored_names.h"

#include "platform/paths.h"

bool StoredNames::taken(const string& path, bool unique) const
{
    std::string key(path.c_str(), path.length());
    return written_.count(key) != 0 || (unique && file_exists(path.c_str()));
}

string StoredNames::claim(const string& directory, string& name, bool unique)
{
    // A name past the file system's limit could never be stored: it is
    // shortened, keeping its extension, and so are its copy names.
    size_t limit = file_name_limit(directory);
    string original = name;
    name = fit_file_name(original, limit);
    string path = join_path(directory, name);
    std::string key(path.c_str(), path.length());
    if (!taken(path, unique)) {
        written_.insert(key);
        order_.push_back(key);
        return path;
    }
    unsigned long& d = next_copy_[key];
    for (;;) {
        string candidate = copy_file_name(++d, original, limit);
        string candidate_path = join_path(directory, candidate);
        // A copy name is never written over, with "-unique" or without.
        if (!taken(candidate_path, true)) {
            written_.insert(std::string(candidate_path.c_str(), candidate_path.length()));
            order_.emplace_back(candidate_path.c_str(), candidate_path.length());
            name = candidate;
            return candidate_path;
        }
    }
}

void StoredNames::clear()
{
    written_.clear();
    next_copy_.clear();
    order_.clear();
}

std::vector<std::string> StoredNames::claimed_since(size_t mark) const
{
    if (mark >= order_.size()) return {};
    return std::vector<std::string>(order_.begin() + static_cast<long>(mark), order_.end());
}

StoredNames& stored_names()
{
    static StoredNames names;
    return names;
}
