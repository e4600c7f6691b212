// The bounded inventory walk. A pending stack, seeded with the work
// directory, is popped one directory at a time; each is read whole before
// its first name is examined. Every name counts toward the bound of 2048
// over the whole walk; each gets one status query that never follows a
// link, and an entry when that succeeds. Only the plugin directory's tree
// and directories named ".vrr_*" are descended into, while the listed
// directory has depth 4 or less. Unlike a walk by path, every name is
// queried, digested and opened relative to the descriptor of the directory
// just listed, and each directory met as an entry must still be the one its
// query saw when it is opened: a link swapped into the tree mid-walk never
// leads the walk outside it.

#include "workdir/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/failure.hpp"
#include "base/path_context.hpp"
#include "io/descriptor.hpp"
#include "io/digest.hpp"

namespace pl904 {

namespace {

// A directory still to be listed. Those met as entries (every one but the
// work directory, of depth 0) keep the identity that their status query
// gave, so that the one opened later is known to be the same.
struct PendingDirectory {
    std::string path;
    int depth;
    // Status values stay in 64 bits: on 32-bit bionic dev_t and ino_t are
    // 32 bits wide while struct stat holds both as unsigned long long.
    std::uint64_t dev;
    std::uint64_t ino;
};

// Opens a directory to be listed. A directory met as an entry is opened
// without following a final symbolic link and must be the very directory
// that its status query saw, so that an entry, or a directory on its path,
// swapped for a link after it was queried never leads the walk elsewhere.
// The work directory itself was never queried and opens as its path leads.
// Not open when the directory does not open or is not that directory.
Descriptor open_listed_directory(const PendingDirectory& directory) {
    const bool queried = directory.depth > 0;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (queried) {
        flags |= O_NOFOLLOW;
    }
    Descriptor listed(open(directory.path.c_str(), flags));
    if (!listed.is_open() || !queried) {
        return listed;
    }
    struct stat status;
    if (fstat(listed.get(), &status) != 0 ||
        static_cast<std::uint64_t>(status.st_dev) != directory.dev ||
        static_cast<std::uint64_t>(status.st_ino) != directory.ino) {
        listed.reset();
    }
    return listed;
}

enum class Listing { complete, over_bound };

// The kernel's record of one directory entry as getdents64 returns it; the
// name follows, NUL-terminated, padded to d_reclen.
struct KernelDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Reads the names of the open directory except "." and "..", in the order
// the kernel gives them, by getdents64 on its descriptor: no second
// descriptor and no stream to set up. A read error ends the listing as its
// end does (the names read so far stand). Stops early, with over_bound,
// once it holds more than `room` names: the name bound is then certain to
// be passed, and a huge directory is never held in memory.
Listing read_names(int directory_fd, std::size_t room, std::vector<std::string>& names) {
    alignas(KernelDirent64) char records[32768];
    for (;;) {
        const long n = syscall(SYS_getdents64, directory_fd, records, sizeof records);
        if (n <= 0) {
            return Listing::complete;
        }
        for (long at = 0; at < n;) {
            const KernelDirent64* entry = reinterpret_cast<const KernelDirent64*>(records + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            names.emplace_back(name);
            if (names.size() > room) {
                return Listing::over_bound;
            }
        }
    }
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
    int directory_fd;
    const std::string& name;
    const struct stat& status;

    // Counts the members of the object being emitted, for its EndObject.
    template <typename Handler>
    struct Members {
        Handler& handler;
        rapidjson::SizeType count = 0;

        template <std::size_t N>
        Handler& key(const char (&member_name)[N]) {
            handler.Key(member_name, N - 1, false);
            ++count;
            return handler;
        }
        void string(const char* bytes, std::size_t size) {
            handler.String(bytes, static_cast<rapidjson::SizeType>(size), true);
        }
        void end() { handler.EndObject(count); }
    };

    template <typename Handler>
    bool operator()(Handler& handler) const {
        // The status record's fields, each at the width the profile writes.
        const mode_t type = status.st_mode & S_IFMT;
        const auto uid = static_cast<std::uint32_t>(status.st_uid);
        const auto gid = static_cast<std::uint32_t>(status.st_gid);
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const auto ino = static_cast<std::uint64_t>(status.st_ino);
        const auto dev = static_cast<std::uint64_t>(status.st_dev);

        const char* type_name =
            type == S_IFREG ? "file" : type == S_IFDIR ? "directory" : "other";
        handler.StartObject();
        Members<Handler> entry{handler};
        entry.key("path");
        entry.string(path.data(), path.size());
        entry.key("type");
        entry.string(type_name, std::strlen(type_name));
        entry.key("symlink").Bool(type == S_IFLNK);
        entry.key("uid").Uint(uid);
        entry.key("gid").Uint(gid);
        entry.key("size").Uint64(size);
        entry.key("stat_identity").StartObject();
        Members<Handler> identity{handler};
        identity.key("ino").Uint64(ino);
        identity.key("dev").Uint64(dev);
        identity.end();
        if (type == S_IFREG && size <= kInventoryDigestLimit) {
            const std::string digest = sha256_entry_hex(directory_fd, name);
            entry.key("sha256");
            entry.string(digest.data(), digest.size());
        }
        entry.end();
        return true;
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
    pending.push_back({work_dir, 0, 0, 0});
    unsigned name_count = 0;
    std::vector<std::string> names;
    // Builds one entry at a time in the profile document's allocator.
    JsonDocument entry(&allocator);
    // Each entry's path is formed in this one buffer, which keeps its
    // capacity from name to name.
    std::string path;

    while (!pending.empty()) {
        const PendingDirectory directory = std::move(pending.back());
        pending.pop_back();

        const Descriptor listed = open_listed_directory(directory);
        require(listed.is_open(), kDirectoryUnavailable);
        names.clear();
        if (read_names(listed.get(), kInventoryNameBound - name_count, names) !=
            Listing::complete) {
            fail(kInventoryExceedsBound);
        }

        // Each name is queried and digested relative to the directory just
        // listed, never through its path again.
        for (const std::string& name : names) {
            ++name_count;
            path.assign(directory.path).append(1, '/').append(name);
            struct stat status;
            std::memset(&status, 0, sizeof status);
            // The path itself could not be queried when it is too long.
            if (path.size() >= PATH_MAX ||
                fstatat(listed.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            EntryEvents events{path, listed.get(), name, status};
            entry.Populate(events);
            inventory.PushBack(entry.Move(), allocator);

            const bool qualifies = path == plugin_dir || begins_with(path, plugin_prefix) ||
                                   begins_with(name, ".vrr_");
            if ((status.st_mode & S_IFMT) == S_IFDIR &&
                directory.depth <= kInventoryDepthLimit && qualifies) {
                pending.push_back({path, directory.depth + 1,
                                   static_cast<std::uint64_t>(status.st_dev),
                                   static_cast<std::uint64_t>(status.st_ino)});
            }
        }
    }
    return inventory;
}

}  // namespace pl904
