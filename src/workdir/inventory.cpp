#include "workdir/inventory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/digest.hpp"
#include "main/failure.hpp"

namespace pl904 {

namespace {

struct PendingDirectory {
    std::string path;
    int depth;
};

bool begins_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Reads every name of a directory except "." and "..", in stream order.
// Returns false when the directory does not open. A directory met as an
// entry is opened without following a final symbolic link, so an entry
// swapped for a link after it was queried is never listed; the work
// directory itself was never queried and opens as its path leads.
bool list_directory(const std::string& path, bool follow_final_link,
                    std::vector<std::string>& names) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow_final_link) {
        flags |= O_NOFOLLOW;
    }
    const int fd = open(path.c_str(), flags);
    if (fd < 0) {
        return false;
    }
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        close(fd);
        return false;
    }
    try {
        while (const dirent* entry = readdir(stream)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            names.emplace_back(name);
        }
    } catch (...) {
        closedir(stream);
        throw;
    }
    closedir(stream);
    return true;
}

Json inventory_entry(const std::string& path, const struct stat& status,
                     JsonAllocator& allocator) {
    const mode_t type = status.st_mode & S_IFMT;
    const char* type_name = type == S_IFREG ? "file" : type == S_IFDIR ? "directory" : "other";

    Json entry(rapidjson::kObjectType);
    add_member(entry, "path", json_string(path, allocator), allocator);
    add_member(entry, "type",
               Json(type_name, static_cast<rapidjson::SizeType>(std::strlen(type_name)), allocator),
               allocator);
    add_member(entry, "symlink", Json(type == S_IFLNK), allocator);
    add_member(entry, "uid", Json(static_cast<unsigned>(status.st_uid)), allocator);
    add_member(entry, "gid", Json(static_cast<unsigned>(status.st_gid)), allocator);
    add_member(entry, "size", Json(static_cast<std::uint64_t>(status.st_size)), allocator);
    Json identity(rapidjson::kObjectType);
    add_member(identity, "ino", Json(static_cast<std::uint64_t>(status.st_ino)), allocator);
    add_member(identity, "dev", Json(static_cast<std::uint64_t>(status.st_dev)), allocator);
    add_member(entry, "stat_identity", std::move(identity), allocator);
    if (type == S_IFREG && static_cast<std::uint64_t>(status.st_size) <= kInventoryDigestLimit) {
        add_member(entry, "sha256",
                   json_string(sha256_file_hex(path, FinalLink::refuse), allocator), allocator);
    }
    return entry;
}

}  // namespace

Json walk_inventory(const std::string& work_dir, const std::string& plugin_dir,
                    JsonAllocator& allocator) {
    Json inventory(rapidjson::kArrayType);
    const std::string plugin_prefix = plugin_dir + "/";
    std::vector<PendingDirectory> pending;
    pending.push_back({work_dir, 0});
    unsigned name_count = 0;
    std::vector<std::string> names;

    while (!pending.empty()) {
        const PendingDirectory directory = std::move(pending.back());
        pending.pop_back();

        names.clear();
        require(list_directory(directory.path, directory.depth == 0, names),
                "directory unavailable");

        for (const std::string& name : names) {
            ++name_count;
            require(name_count <= kInventoryNameBound, "inventory exceeds bounded profile");

            const std::string path = directory.path + "/" + name;
            struct stat status;
            std::memset(&status, 0, sizeof status);
            if (lstat(path.c_str(), &status) != 0) {
                continue;
            }
            inventory.PushBack(inventory_entry(path, status, allocator), allocator);

            const bool qualifies = path == plugin_dir || begins_with(path, plugin_prefix) ||
                                   begins_with(name, ".vrr_");
            if ((status.st_mode & S_IFMT) == S_IFDIR &&
                directory.depth <= kInventoryDepthLimit && qualifies) {
                pending.push_back({path, directory.depth + 1});
            }
        }
    }
    return inventory;
}

}  // namespace pl904
