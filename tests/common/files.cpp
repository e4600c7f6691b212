// The tests' file-system helpers (see files.hpp).

#include "common/files.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pl904_test {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("test fixture: " + what + " " + path + ": " + std::strerror(errno));
}

void write_all(int fd, const std::string& content, const std::string& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            fail("write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

int remove_entry(const char* path, const struct stat*, int type, struct FTW* where) {
    // The walk's own root is kept when it is the directory being emptied.
    if (where->level == 0 && type == FTW_DP) return 0;
    return std::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

int remove_all(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("open", path);
    write_all(fd, content, path);
    close(fd);
    change_mode(path, mode);
}

void make_sparse_file(const std::string& path, std::uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("open", path);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        fail("ftruncate", path);
    }
    close(fd);
}

void make_dir(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0) fail("mkdir", path);
    change_mode(path, mode);
}

void make_dirs(const std::string& path, mode_t mode) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(0, next);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) fail("mkdir", part);
        at = next;
    }
}

void make_symlink(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0) fail("symlink", path);
}

std::string read_link(const std::string& path) {
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    if (n < 0) fail("readlink", path);
    return std::string(text, static_cast<std::size_t>(n));
}

void rename_path(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) fail("rename", from);
}

void make_fifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0) fail("mkfifo", path);
}

void make_socket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("bind", path);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket", path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        fail("bind", path);
    }
    close(fd);
}

void make_names(const std::string& dir, const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/" + prefix + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) fail("create", path);
        close(fd);
    }
}

void copy_file(const std::string& from, const std::string& to, mode_t mode) {
    write_file(to, read_file(from), mode);
}

void change_owner(const std::string& path, uid_t uid, gid_t gid) {
    if (lchown(path.c_str(), uid, gid) != 0) fail("lchown", path);
}

void change_mode(const std::string& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) fail("chmod", path);
}

void remove_tree(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) return;
    if (nftw(path.c_str(), remove_all, 16, FTW_DEPTH | FTW_PHYS) != 0) fail("remove", path);
}

void empty_directory(const std::string& path) {
    if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) fail("empty", path);
}

std::string read_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open", path);
    errno = 0;
    const std::string content = read_to_end(fd);
    const int error = errno;
    close(fd);
    if (error != 0) {
        errno = error;
        fail("read", path);
    }
    return content;
}

std::string read_to_end(int fd) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace pl904_test
