#pragma once

// The reference for the "Uid:" line of a status text: the two numbers read
// by formatted extraction from a std::istringstream in the classic locale,
// as the C++ runtime at hand implements it. Only the tests use it: the
// program itself links no iostreams.

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

namespace pl904_test {

struct StreamUids {
    std::uint32_t uid = 999999;
    std::uint32_t euid = 999999;
};

inline StreamUids stream_uids(const std::string& text) {
    StreamUids uids;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        if (line_end - line_start >= 4 && text.compare(line_start, 4, "Uid:") == 0) {
            std::istringstream rest(text.substr(line_start + 4, line_end - line_start - 4));
            rest.imbue(std::locale::classic());
            unsigned int value = uids.uid;
            rest >> value;
            uids.uid = value;
            value = uids.euid;
            rest >> value;
            uids.euid = value;
            return uids;
        }
        line_start = line_end + 1;
    }
    return uids;
}

}  // namespace pl904_test
