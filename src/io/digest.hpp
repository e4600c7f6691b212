#pragma once

#include <string>

namespace pl904 {

// Whether the last component of a path to digest may be a symbolic link.
enum class FinalLink { follow, refuse };

// SHA-256 of a file's content as 64 lowercase hexadecimal digits; the empty
// text when the file does not open or holds more than 32 MiB. Never raises
// a failure of the run and never waits on a FIFO or a terminal.
std::string sha256_file_hex(const std::string& path, FinalLink final_link = FinalLink::follow);

}  // namespace pl904
