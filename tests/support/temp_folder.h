// A fresh private folder under /tmp for one test, removed with everything
// in it when the test is done.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    explicit TempFolder(const char* prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
        if (mkdtemp(&pattern[0])) path_ = pattern;
    }
    ~TempFolder()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when no folder could be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
