// Fuzzes trim_line_end: the result is a prefix of the input, what was cut
// off is only line feeds, carriage returns and spaces, the result does not
// end in one of them, and trimming again changes nothing.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/small_file.hpp"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool is_line_end(char c) { return c == '\n' || c == '\r' || c == ' '; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string trimmed = pl904::trim_line_end(text);

    if (trimmed.size() > text.size() || text.compare(0, trimmed.size(), trimmed) != 0) {
        fail();
    }
    for (std::size_t i = trimmed.size(); i < text.size(); ++i) {
        if (!is_line_end(text[i])) {
            fail();
        }
    }
    if (!trimmed.empty() && is_line_end(trimmed.back())) {
        fail();
    }
    if (pl904::trim_line_end(trimmed) != trimmed) {
        fail();
    }
    return 0;
}
