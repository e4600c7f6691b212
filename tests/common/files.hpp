#pragma once

// File-system helpers of the tests, shared by the unit and end-to-end
// suites. Each raises std::runtime_error, naming the path and the error,
// when it cannot do what it says: a test never goes on over a fixture that
// was not made.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pl904_test {

// Creates or replaces a file with exactly these bytes and this mode.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
// Creates or replaces a file of the given size without writing its bytes
// (a sparse file: reads return zeros).
void make_sparse_file(const std::string& path, std::uint64_t size);
void make_dir(const std::string& path, mode_t mode = 0755);
void make_dirs(const std::string& path, mode_t mode = 0755);  // like mkdir -p
void make_symlink(const std::string& target, const std::string& path);
// The text of a symbolic link.
std::string read_link(const std::string& path);
void rename_path(const std::string& from, const std::string& to);
void make_fifo(const std::string& path);
void make_socket(const std::string& path);
// count empty regular files prefix0, prefix1, ... in dir, in that order.
void make_names(const std::string& dir, const std::string& prefix, int count);
void copy_file(const std::string& from, const std::string& to, mode_t mode);
void change_owner(const std::string& path, uid_t uid, gid_t gid);  // of a link itself
void change_mode(const std::string& path, mode_t mode);
// Removes a path and everything below it, links never followed; a missing
// path is fine. Any byte may occur in the names.
void remove_tree(const std::string& path);
// Removes everything below a directory, keeping the directory.
void empty_directory(const std::string& path);
// The whole content of a file, read plainly.
std::string read_file(const std::string& path);
// What a descriptor reads to its end (a pipe until its writers close it);
// a read error ends it too.
std::string read_to_end(int fd);

}  // namespace pl904_test
