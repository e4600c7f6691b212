#pragma once

// File digests as lowercase hexadecimal text.

#include <string>

namespace pl904 {

// SHA-256 of a file's content as 64 lowercase hexadecimal digits; the empty
// text when the file does not open or holds more than 32 MiB. Symbolic
// links in the path are followed. A character or block device is never
// opened: it gives the empty text. Never raises a failure of the run and
// never waits on a FIFO or a terminal.
std::string sha256_file_hex(const std::string& path);

// The same digest of the entry `name` of the directory open as
// directory_fd (or of a path, with AT_FDCWD), opened without following a
// symbolic link in its place: the empty text when it is one.
std::string sha256_entry_hex(int directory_fd, const std::string& name);

}  // namespace pl904
