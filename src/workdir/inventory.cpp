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

// One inventory entry as a sequence of document events, in member order.
// rapidjson's AddMember reserves room for 16 members on an object's first
// member, so an entry built member by member holds 16 slots for its 8
// members and its stat_identity 16 for 2: over a mebibyte at the name
// bound. Fed to the document as events, each object is allocated for
// exactly its members. Member names are fixed texts and are referred to,
// not copied; string values are copied into the document's allocator.
struct EntryEvents {
    const std::string& path;
    const struct stat& status;

    template <typename Handler>
    bool operator()(Handler& handler) const {
        const mode_t type = status.st_mode & S_IFMT;
        const char* type_name =
            type == S_IFREG ? "file" : type == S_IFDIR ? "directory" : "other";
        rapidjson::SizeType members = 7;
        handler.StartObject();
        key(handler, "path");
        string(handler, path.data(), path.size());
        key(handler, "type");
        string(handler, type_name, std::strlen(type_name));
        key(handler, "symlink");
        handler.Bool(type == S_IFLNK);
        key(handler, "uid");
        handler.Uint(static_cast<unsigned>(status.st_uid));
        key(handler, "gid");
        handler.Uint(static_cast<unsigned>(status.st_gid));
        key(handler, "size");
        handler.Uint64(static_cast<std::uint64_t>(status.st_size));
        key(handler, "stat_identity");
        handler.StartObject();
        key(handler, "ino");
        handler.Uint64(static_cast<std::uint64_t>(status.st_ino));
        key(handler, "dev");
        handler.Uint64(static_cast<std::uint64_t>(status.st_dev));
        handler.EndObject(2);
        if (type == S_IFREG &&
            static_cast<std::uint64_t>(status.st_size) <= kInventoryDigestLimit) {
            const std::string digest = sha256_file_hex(path, FinalLink::refuse);
            key(handler, "sha256");
            string(handler, digest.data(), digest.size());
            ++members;
        }
        handler.EndObject(members);
        return true;
    }

    template <typename Handler, std::size_t N>
    static void key(Handler& handler, const char (&name)[N]) {
        handler.Key(name, N - 1, false);
    }

    template <typename Handler>
    static void string(Handler& handler, const char* bytes, std::size_t size) {
        handler.String(bytes, static_cast<rapidjson::SizeType>(size), true);
    }
};

}  // namespace

Json walk_inventory(const std::string& work_dir, const std::string& plugin_dir,
                    JsonAllocator& allocator) {
    Json inventory(rapidjson::kArrayType);
    // Room for an entry per name up to the bound, taken once: grown by
    // halves instead, the array would leave two thirds of all its copies
    // behind in the pool. Room that no entry takes is never touched.
    inventory.Reserve(kInventoryNameBound, allocator);
    const std::string plugin_prefix = plugin_dir + "/";
    std::vector<PendingDirectory> pending;
    pending.push_back({work_dir, 0});
    unsigned name_count = 0;
    std::vector<std::string> names;
    // Builds one entry at a time in the profile document's allocator.
    rapidjson::Document entry(&allocator);
    // Each entry's path is formed in this one buffer, which keeps its
    // capacity from name to name.
    std::string path;

    while (!pending.empty()) {
        const PendingDirectory directory = std::move(pending.back());
        pending.pop_back();

        names.clear();
        require(list_directory(directory.path, directory.depth == 0, names),
                "directory unavailable");

        for (const std::string& name : names) {
            ++name_count;
            require(name_count <= kInventoryNameBound, "inventory exceeds bounded profile");

            path.assign(directory.path).append(1, '/').append(name);
            struct stat status;
            std::memset(&status, 0, sizeof status);
            if (lstat(path.c_str(), &status) != 0) {
                continue;
            }
            EntryEvents events{path, status};
            entry.Populate(events);
            inventory.PushBack(entry.Move(), allocator);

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
