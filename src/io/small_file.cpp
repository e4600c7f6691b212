// Bounded reading of the small kernel text files under /proc and /sys: the
// whole content, learned by reading to the end in 4096-byte chunks (those
// files report a size of 0, so none is asked for), and a failure of the run
// as soon as it grows past the caller's limit.

#include "io/small_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "base/failure.hpp"
#include "io/descriptor.hpp"

namespace pl904 {

std::string read_small_file(const std::string& path, std::uint32_t limit) {
    return read_small_file(path.c_str(), limit);
}

std::string read_small_file(const char* path, std::uint32_t limit) {
    const Descriptor file(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.is_open()) {
        return std::string();
    }
    std::string result;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(file.get(), chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        if (result.size() + static_cast<std::size_t>(n) > limit) {
            fail(kOversizeInput);
        }
        result.append(chunk, static_cast<std::size_t>(n));
    }
    return result;
}

std::string trim_line_end(std::string text) {
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace pl904
