// Fuzzes parse_stat_text over arbitrary /proc/<pid>/stat texts.
//
// Checks against an independent reading of the same text: the words after
// the last ")" (from two bytes past it) as std::istream string extraction
// splits them; with fewer than 20 the preset fields come back, otherwise
// state, ppid and startticks come from words 1, 2 and 20.

#include <cstdint>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "process/process_record.hpp"

namespace {

[[noreturn]] void fail() { std::abort(); }

std::vector<std::string> stream_words(const std::string& text, std::size_t wanted) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<std::string> words;
    std::string word;
    while (words.size() < wanted && in >> word) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const pl904::StatFields fields = pl904::parse_stat_text(text);

    const std::size_t close = text.rfind(')');
    std::vector<std::string> words;
    if (close != std::string::npos && close + 2 < text.size()) {
        words = stream_words(text.substr(close + 2), 20);
    }
    if (words.size() < 20) {
        if (fields.complete || fields.state != 0 || fields.ppid != 0 || fields.startticks != 0) {
            fail();
        }
        return 0;
    }
    if (!fields.complete || fields.state != words[0][0]) {
        fail();
    }
    // atoi's reading, clamped to the int range where atoi would overflow.
    const long long ppid = std::strtoll(words[1].c_str(), nullptr, 10);
    const long long clamped = ppid > INT32_MAX ? INT32_MAX : ppid < INT32_MIN ? INT32_MIN : ppid;
    if (fields.ppid != clamped) {
        fail();
    }
    if (fields.startticks != std::strtoull(words[19].c_str(), nullptr, 10)) {
        fail();
    }
    return 0;
}
