// Real messages nobody here wrote: Python's email test data (Debian's
// libpython3.11-testsuite), msg_01.txt to msg_46.txt, as bytes.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<std::string> python_test_messages()
{
    std::vector<std::string> all;
    for (int i = 1; i <= 46; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "/usr/lib/python3.11/test/test_email/data/msg_%02d.txt", i);
        std::ifstream file(path, std::ios::binary);
        if (file) all.push_back(std::string(std::istreambuf_iterator<char>(file), {}));
    }
    return all;
}
