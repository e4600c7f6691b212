#pragma once

// The tests' own account of what the inventory walk must report for a tree:
// an independent walk with opendir, readdir and lstat, done by the test in a
// child process under the same user and group as the program's run, so that
// permissions act on it as they act on the program. Digests come from
// file_sha256 (coreutils), numbers from the test's own lstat.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace e2e {

struct ModelEntry {
    std::string path;
    std::uint32_t mode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::uint64_t dev = 0;
    bool has_sha256 = false;
    std::string sha256;
};

// Either a failure message or the entries in walk order.
struct WalkModel {
    std::string failure;
    std::vector<ModelEntry> entries;
};

inline constexpr unsigned kModelNameBound = 2048;
inline constexpr int kModelDepthLimit = 4;
inline constexpr std::uint64_t kModelDigestLimit = 16777215;

// The names of a directory in the order its stream returns them, without
// "." and "..". False when it does not open.
inline bool read_directory_names(const std::string& path, std::vector<std::string>& names) {
    DIR* stream = opendir(path.c_str());
    if (stream == nullptr) return false;
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    closedir(stream);
    return true;
}

inline std::vector<std::string> directory_names(const std::string& path) {
    std::vector<std::string> names;
    EXPECT_TRUE(read_directory_names(path, names)) << path;
    return names;
}

inline bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Creates count empty regular files prefix0, prefix1, ... in dir.
inline void make_names(const std::string& dir, const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/" + prefix + std::to_string(i);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        close(fd);
    }
}

// A character device with the numbers of /dev/null; false where the
// namespace does not allow mknod.
inline bool make_null_device(const std::string& path) {
    struct stat null_status;
    if (stat("/dev/null", &null_status) != 0) return false;
    return mknod(path.c_str(), S_IFCHR | 0666, null_status.st_rdev) == 0;
}

inline void change_owner(const std::string& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path << ": " << std::strerror(errno);
}

inline void change_mode(const std::string& path, mode_t mode) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

namespace model_detail {

// The walk itself: pending stack, whole directory read before its names
// are examined, name bound over the whole walk, depth limit, descent by
// the plugin directory's path or a ".vrr_" name. Digests are taken once
// the walk is known to succeed.
inline std::string walk_text(const std::string& work_dir) {
    const std::string plugin_dir = work_dir + "/agent-plugin";
    std::vector<std::pair<std::string, int>> pending = {{work_dir, 0}};
    std::vector<ModelEntry> entries;
    unsigned counted = 0;
    while (!pending.empty()) {
        const std::pair<std::string, int> directory = pending.back();
        pending.pop_back();
        std::vector<std::string> names;
        if (!read_directory_names(directory.first, names)) {
            return "F\tdirectory unavailable\n";
        }
        for (const std::string& name : names) {
            if (++counted > kModelNameBound) return "F\tinventory exceeds bounded profile\n";
            const std::string path = directory.first + "/" + name;
            struct stat status;
            std::memset(&status, 0, sizeof status);
            if (lstat(path.c_str(), &status) != 0) continue;
            ModelEntry entry;
            entry.path = path;
            entry.mode = status.st_mode;
            entry.uid = status.st_uid;
            entry.gid = status.st_gid;
            entry.size = static_cast<std::uint64_t>(status.st_size);
            entry.ino = status.st_ino;
            entry.dev = status.st_dev;
            entry.has_sha256 = S_ISREG(status.st_mode) && entry.size <= kModelDigestLimit;
            entries.push_back(entry);
            const bool qualifies = path == plugin_dir || starts_with(path, plugin_dir + "/") ||
                                   starts_with(name, ".vrr_");
            if (S_ISDIR(status.st_mode) && directory.second <= kModelDepthLimit && qualifies) {
                pending.emplace_back(path, directory.second + 1);
            }
        }
    }
    std::ostringstream text;
    for (ModelEntry& entry : entries) {
        if (entry.has_sha256) entry.sha256 = file_sha256(entry.path);
        text << "E\t" << entry.mode << '\t' << entry.uid << '\t' << entry.gid << '\t' << entry.size
             << '\t' << entry.ino << '\t' << entry.dev << '\t' << entry.has_sha256 << '\t'
             << entry.sha256 << '\t' << entry.path << '\n';
    }
    return text.str();
}

inline WalkModel parse(const std::string& text) {
    WalkModel model;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (starts_with(line, "F\t")) {
            model.failure = line.substr(2);
            continue;
        }
        std::vector<std::string> fields;
        std::size_t at = 2;
        for (int i = 0; i < 8; ++i) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        ModelEntry entry;
        entry.mode = static_cast<std::uint32_t>(std::stoul(fields[0]));
        entry.uid = static_cast<std::uint32_t>(std::stoul(fields[1]));
        entry.gid = static_cast<std::uint32_t>(std::stoul(fields[2]));
        entry.size = std::stoull(fields[3]);
        entry.ino = std::stoull(fields[4]);
        entry.dev = std::stoull(fields[5]);
        entry.has_sha256 = fields[6] == "1";
        entry.sha256 = fields[7];
        entry.path = line.substr(at);
        model.entries.push_back(entry);
    }
    return model;
}

}  // namespace model_detail

// The walk of work_dir as the given user and group would see it (root when
// uid is negative). The tree must not change until the program has run.
inline WalkModel model_walk(const std::string& work_dir, int uid = -1, int gid = -1) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out_pipe[0]);
        if (gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0)) {
            _exit(120);
        }
        if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0) _exit(121);
        const std::string text = model_detail::walk_text(work_dir);
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(out_pipe[1], text.data() + written, text.size() - written);
            if (n <= 0) _exit(122);
            written += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(out_pipe[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "model walk status " << status;
    return model_detail::parse(text);
}

inline const char* model_type(std::uint32_t mode) {
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "directory";
    return "other";
}

inline std::vector<std::string> inventory_paths(const rapidjson::Value& inventory) {
    std::vector<std::string> paths;
    for (const rapidjson::Value& entry : inventory.GetArray()) {
        paths.emplace_back(entry["path"].GetString(), entry["path"].GetStringLength());
    }
    return paths;
}

// The entry of the inventory with this path, or nullptr.
inline const rapidjson::Value* find_entry(const rapidjson::Value& inventory,
                                          const std::string& path) {
    for (const rapidjson::Value& entry : inventory.GetArray()) {
        if (path == std::string(entry["path"].GetString(), entry["path"].GetStringLength())) {
            return &entry;
        }
    }
    return nullptr;
}

// Compares the program's inventory with the model: the same paths in the
// same order, and every member of every entry.
inline void expect_inventory(const rapidjson::Value& inventory, const WalkModel& model) {
    ASSERT_TRUE(inventory.IsArray());
    std::vector<std::string> expected_paths;
    for (const ModelEntry& entry : model.entries) expected_paths.push_back(entry.path);
    ASSERT_EQ(inventory_paths(inventory), expected_paths);
    int mismatched = 0;
    for (rapidjson::SizeType i = 0; i < inventory.Size() && mismatched < 10; ++i) {
        const rapidjson::Value& actual = inventory[i];
        const ModelEntry& expected = model.entries[i];
        const std::string type(actual["type"].GetString(), actual["type"].GetStringLength());
        const bool has_sha256 = actual.HasMember("sha256");
        const std::string sha256 = has_sha256 ? actual["sha256"].GetString() : "";
        const bool same = type == model_type(expected.mode) &&
                          actual["symlink"].GetBool() == S_ISLNK(expected.mode) &&
                          actual["uid"].GetUint() == expected.uid &&
                          actual["gid"].GetUint() == expected.gid &&
                          actual["size"].GetUint64() == expected.size &&
                          actual["stat_identity"]["ino"].GetUint64() == expected.ino &&
                          actual["stat_identity"]["dev"].GetUint64() == expected.dev &&
                          has_sha256 == expected.has_sha256 && sha256 == expected.sha256;
        if (!same) {
            ++mismatched;
            ADD_FAILURE() << "entry " << i << " " << expected.path << ": got type " << type
                          << " symlink " << actual["symlink"].GetBool() << " uid "
                          << actual["uid"].GetUint() << " gid " << actual["gid"].GetUint()
                          << " size " << actual["size"].GetUint64() << " ino "
                          << actual["stat_identity"]["ino"].GetUint64() << " dev "
                          << actual["stat_identity"]["dev"].GetUint64() << " sha256 "
                          << (has_sha256 ? "\"" + sha256 + "\"" : "absent") << "; lstat gives mode "
                          << std::oct << expected.mode << std::dec << " uid " << expected.uid
                          << " gid " << expected.gid << " size " << expected.size << " ino "
                          << expected.ino << " dev " << expected.dev << " sha256 "
                          << (expected.has_sha256 ? "\"" + expected.sha256 + "\"" : "absent");
        }
    }
}

// Takes the model of work_dir under the run's user, runs the program and
// checks its whole outcome against the model: the failure line, or the
// success line whose inventory matches entry by entry.
inline void run_against_model(const std::string& work_dir, const RunOptions& options,
                              WalkModel& model, rapidjson::Document& profile) {
    model = model_walk(work_dir, options.uid, options.gid);
    const RunResult result = run_profile(work_dir, "SN1", options);
    if (!model.failure.empty()) {
        expect_failure(result, model.failure);
        return;
    }
    ASSERT_NO_FATAL_FAILURE(expect_success(result, profile));
    expect_inventory(profile["inventory"], model);
}

}  // namespace e2e
