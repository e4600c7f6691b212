// The device fixtures, rewritten in place so that the bind mounts keep
// showing them; the spawn helpers' log; each test's fresh start.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "harness_internal.hpp"

namespace e2e {

namespace {

void write_in_place(const std::string& path, const std::string& content) {
    // O_TRUNC keeps the inode, so a bind mount of the file shows the change.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

}  // namespace

HighInodeDirectory::HighInodeDirectory() {
    constexpr std::uint64_t k32Bits = std::uint64_t{1} << 32;
    if (access("/usr/sbin/mkfs.xfs", X_OK) != 0) {
        unavailable = "no mkfs.xfs (xfsprogs)";
        return;
    }
    make_sparse_file("/data/xfs.img", std::uint64_t{4} << 40);
    if (run_command({"/usr/sbin/mkfs.xfs", "-q", "-f", "-d", "agcount=5", "-l", "size=64m",
                     "/data/xfs.img"}) != 0) {
        unavailable = "mkfs.xfs failed";
        return;
    }
    make_dir("/data/xfs");
    if (run_command({"/usr/bin/mount", "-t", "xfs", "-o", "loop", "/data/xfs.img", "/data/xfs"}) !=
        0) {
        unavailable = "this kernel or machine mounts no XFS image through a loop device";
        return;
    }
    mounted_ = true;
    // New directories go to the allocation groups in turn.
    for (int i = 0; i < 10; ++i) {
        const std::string dir = "/data/xfs/d" + std::to_string(i);
        make_dir(dir);
        struct stat status;
        if (lstat(dir.c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_ino) >= k32Bits) {
            path = dir;
            return;
        }
    }
    // Mounted, and yet none: that is a fault of the test's own making.
    ADD_FAILURE() << "no directory with an inode number of 2^32 or more on /data/xfs";
    unavailable = "no directory with an inode number of 2^32 or more";
}

HighInodeDirectory::~HighInodeDirectory() {
    if (mounted_) umount2("/data/xfs", MNT_DETACH);
}

int run_command(const std::vector<std::string>& argv) {
    std::vector<const char*> c_argv;
    for (const std::string& arg : argv) c_argv.push_back(arg.c_str());
    std::string output;
    return run_tool(c_argv, open("/dev/null", O_RDONLY | O_CLOEXEC), true, output);
}

std::string file_sha256(const std::string& path) {
    // coreutils' sha256sum, independent of the program's own digest code.
    // The file goes in on standard input: given a name holding a line feed
    // or a backslash, sha256sum would escape its output line.
    const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An empty file's digest is the constant of every empty input (the one
    // sha256sum prints for it): the tests of the name bound list over 2000
    // empty files, whose 2000 runs of sha256sum take 60 of their 70 s on a
    // real kernel under qemu-system's emulation (tests/vm), 30 ms each.
    struct stat status_of_input;
    if (input >= 0 && fstat(input, &status_of_input) == 0 && S_ISREG(status_of_input.st_mode) &&
        status_of_input.st_size == 0) {
        close(input);
        return kEmptyDigest;
    }
    std::string output;
    const int status = run_tool({"/usr/bin/sha256sum"}, input, false, output);
    if (status != 0 || output.size() < 64) return std::string();
    return output.substr(0, 64);
}

void set_uptime(const std::string& content) { write_in_place(paths().uptime, content); }

void set_boot_id(const std::string& content) { write_in_place(paths().boot_id, content); }

void set_address(const std::string& interface, const std::string& content) {
    const std::string dir = "/sys/class/net/" + interface;
    if (mkdir(dir.c_str(), 0755) != 0) {
        ASSERT_EQ(errno, EEXIST);
    }
    write_file(dir + "/address", content);
}

void remove_address(const std::string& interface) {
    unlink(("/sys/class/net/" + interface + "/address").c_str());
}

std::vector<SpawnRecord> spawn_log() {
    std::vector<SpawnRecord> records;
    // No ancestor, no log.
    if (access(paths().spawn_log.c_str(), F_OK) != 0) return records;
    std::istringstream lines(read_file(paths().spawn_log));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        records.push_back({static_cast<pid_t>(std::atoi(line.substr(0, tab).c_str())), line.substr(tab + 1)});
    }
    return records;
}

std::string stat_field(const std::string& stat_line, int n) {
    if (n == 1) return stat_line.substr(0, stat_line.find(' '));
    const std::size_t open_paren = stat_line.find('(');
    const std::size_t close_paren = stat_line.rfind(')');
    if (n == 2) return stat_line.substr(open_paren + 1, close_paren - open_paren - 1);
    std::istringstream words(stat_line.substr(close_paren + 1));
    std::string word;
    for (int field = 3; words >> word; ++field) {
        if (field == n) return word;
    }
    return std::string();
}

void E2eTest::SetUp() {
    // /data and /sys/class/net are mount points: empty them, keep them.
    empty_directory("/data");
    empty_directory("/sys/class/net");
    set_boot_id("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n");
    set_uptime("12.50 30.00\n");
    set_address("eth0", "02:00:00:00:00:01\n");
}

void install_spawn_copy(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        make_dirs(path.substr(0, slash));
    }
    copy_file(spawn_helper(), path, 0755);
}


}  // namespace e2e
