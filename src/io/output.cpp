// The write loop for the outcome line (see output.hpp).

#include "io/output.hpp"

#include <unistd.h>

#include <cerrno>

namespace pl904 {

void write_fully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace pl904
