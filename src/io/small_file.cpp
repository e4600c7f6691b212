#include "io/small_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace pl904 {

std::string read_small_file(const std::string& path, std::uint32_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string result;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        if (result.size() + static_cast<std::size_t>(n) > limit) {
            close(fd);
            throw std::runtime_error("oversize input");
        }
        try {
            result.append(chunk, static_cast<std::size_t>(n));
        } catch (...) {
            close(fd);
            throw;
        }
    }
    close(fd);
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
