#pragma once

// The tests' own account of the values of inventory entries: for each path
// that the program reported, the numbers of the test's own lstat and the
// digest of coreutils' sha256sum, taken in a child process under the run's
// user and group, so that permissions act on them as on the program. Which
// paths appear, and in which order, each test states itself, literally:
// nothing here walks a tree by the program's rules.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {

// Entries are digested up to this size.
inline constexpr std::uint64_t kDigestedUpTo = 16777215;

// The names of the test's tmpfs /data come from a directory newest first:
// the literal lists of the inventory tests are written in that order.
// (Inventory.TmpfsListsNamesNewestFirst checks it on this kernel.)

// Paths dir/prefix<count-1> down to dir/prefix0: the order in which a
// directory lists names made by make_names(dir, prefix, count).
inline std::vector<std::string> numbered_newest_first(const std::string& dir,
                                                      const std::string& prefix, int count) {
    std::vector<std::string> paths;
    for (int i = count - 1; i >= 0; --i) paths.push_back(dir + "/" + prefix + std::to_string(i));
    return paths;
}

namespace entry_values_detail {

// One line per path: "-" when lstat fails, else mode, uid, gid, size, ino,
// dev and the digest (or "absent" where the program writes no sha256).
inline std::string values_text(const std::vector<std::string>& paths) {
    std::ostringstream text;
    for (const std::string& path : paths) {
        struct stat status;
        std::memset(&status, 0, sizeof status);
        if (lstat(path.c_str(), &status) != 0) {
            text << "-\n";
            continue;
        }
        const auto size = static_cast<std::uint64_t>(status.st_size);
        text << "type " << (S_ISREG(status.st_mode) ? "file" : S_ISDIR(status.st_mode) ? "directory" : "other")
             << " symlink " << (S_ISLNK(status.st_mode) ? "true" : "false") << " uid "
             << status.st_uid << " gid " << status.st_gid << " size " << size << " ino "
             << static_cast<std::uint64_t>(status.st_ino) << " dev "
             << static_cast<std::uint64_t>(status.st_dev) << " sha256 "
             << (S_ISREG(status.st_mode) && size <= kDigestedUpTo ? "\"" + file_sha256(path) + "\""
                                                                  : "absent")
             << "\n";
    }
    return text.str();
}

// The same line for an entry of the program's inventory.
inline std::string entry_text(const rapidjson::Value& entry) {
    std::ostringstream text;
    text << "type " << as_string(entry["type"]) << " symlink "
         << (entry["symlink"].GetBool() ? "true" : "false") << " uid " << entry["uid"].GetUint()
         << " gid " << entry["gid"].GetUint() << " size " << entry["size"].GetUint64() << " ino "
         << entry["stat_identity"]["ino"].GetUint64() << " dev "
         << entry["stat_identity"]["dev"].GetUint64() << " sha256 "
         << (entry.HasMember("sha256") ? "\"" + as_string(entry["sha256"]) + "\"" : "absent");
    return text.str();
}

}  // namespace entry_values_detail

// The values lines of these paths as the run's user sees them.
inline std::vector<std::string> values_as(const std::vector<std::string>& paths,
                                          const RunOptions& options) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out_pipe[0]);
        if (options.gid >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0)) {
            _exit(120);
        }
        if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(121);
        const std::string text = entry_values_detail::values_text(paths);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(out_pipe[1], text.data() + written, text.size() - written);
            if (n <= 0) _exit(122);
            written += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(out_pipe[1]);
    const std::string text = pl904_test::read_to_end(out_pipe[0]);
    close(out_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "values status " << status;
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// Every entry of the inventory carries the values that the run's user sees
// for its path (the tree must not have changed since the run).
inline void expect_entry_values(const rapidjson::Value& inventory, const RunOptions& options = {}) {
    ASSERT_TRUE(inventory.IsArray());
    const std::vector<std::string> paths = inventory_paths(inventory);
    const std::vector<std::string> expected = values_as(paths, options);
    ASSERT_EQ(expected.size(), paths.size());
    int mismatched = 0;
    for (std::size_t i = 0; i < paths.size() && mismatched < 10; ++i) {
        const std::string got = entry_values_detail::entry_text(inventory[static_cast<rapidjson::SizeType>(i)]);
        if (got != expected[i]) {
            ++mismatched;
            ADD_FAILURE() << "entry " << i << " " << paths[i] << ":\n  program: " << got
                          << "\n  lstat:   " << expected[i];
        }
    }
}

}  // namespace e2e
