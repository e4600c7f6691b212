#pragma once

// Reading small system files whole, and trimming their line ends.

#include <cstdint>
#include <string>

namespace pl904 {

// Reads a small file whole. The last path component is never followed when
// it is a symbolic link. Returns the empty text when the file does not open;
// raises "oversize input" when the content is longer than limit bytes.
std::string read_small_file(const std::string& path, std::uint32_t limit);

// The same for a path held in a NUL-terminated buffer (the paths formed
// from a process id), without a string made of it.
std::string read_small_file(const char* path, std::uint32_t limit);

// Removes trailing line feeds, carriage returns and spaces.
std::string trim_line_end(std::string text);

}  // namespace pl904
