#pragma once

// Writing the outcome line to a descriptor without a stdio buffer.

#include <cstddef>

namespace pl904 {

// Writes all `size` bytes, in as many write calls as the descriptor takes
// them (partial writes and interrupted calls go on). A write error ends it:
// with SIGPIPE ignored a reader that has gone gives EPIPE, and the run's
// outcome does not depend on whether anyone read its line.
void write_fully(int fd, const char* data, std::size_t size);

}  // namespace pl904
