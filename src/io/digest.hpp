#pragma once

// File digests as lowercase hexadecimal text.

#include <cstddef>
#include <string>

namespace pl904 {

// A digest's text held in place, without a string of its own: 64 lowercase
// hexadecimal digits, or no digit at all for the empty text.
struct Sha256Text {
    char digits[64];
    std::size_t size = 0;  // 64, or 0 for the empty text
};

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

// sha256_entry_hex's text, held in place (the inventory walk copies it
// straight into the profile document).
Sha256Text sha256_entry_text(int directory_fd, const char* name);

}  // namespace pl904
