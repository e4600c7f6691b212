// The bounded inventory walk. A pending stack, seeded with the work
// directory, is popped one directory at a time; each is read whole before
// its first name is examined. Every name counts toward the bound of 2048
// over the whole walk; each gets one status query that never follows a
// link, and an entry when that succeeds. Only the plugin directory's tree
// and directories named ".vrr_*" are descended into, while the listed
// directory has depth 4 or less. Every name is queried, and a regular
// file digested, relative to the descriptor of the directory just listed
// (a file opened with O_NOFOLLOW). A directory met as an entry is listed
// later: it is opened again by its full path, with O_NOFOLLOW, and must
// still be the directory (device and inode number) that its query saw, so
// that a link swapped into the tree mid-walk, for it or for a directory on
// its path, fails the run instead of leading the walk outside the tree.

#include "workdir/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <utility>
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

// The names of one listed directory: the kernel's records as getdents64
// returned them, kept in one buffer that keeps its capacity from directory
// to directory, so that no name is copied or allocated on its own (each
// record's name is NUL-terminated in place). The buffer's bytes are never
// cleared: only what the kernel wrote is read.
class NameList {
public:
    // Calls visit(name, size) for each name but "." and "..", in the order
    // the kernel gave them.
    template <typename Visit>
    void each(Visit&& visit) const {
        for (std::size_t at = 0; at < size_;) {
            if (const char* name = next_name(at)) {
                visit(name, std::strlen(name));
            }
        }
    }

    // Reads the names of the open directory except "." and "..", in the
    // order the kernel gives them, by getdents64 on its descriptor: no
    // second descriptor and no stream to set up. A read error ends the
    // listing as its end does (the names read so far stand). Stops early,
    // with over_bound, once it holds more than `room` names: the name bound
    // is then certain to be passed, and a huge directory is never held in
    // memory.
    Listing read(int directory_fd, std::size_t room) {
        size_ = 0;
        std::size_t names = 0;
        for (;;) {
            // Each call is given 32 KiB, as the C library's directory
            // stream asks for: a directory within the bound is read by one
            // call and the one that returns 0.
            constexpr std::size_t kReadSize = 32768;
            make_room(kReadSize);
            const long n = syscall(SYS_getdents64, directory_fd, bytes_.get() + size_, kReadSize);
            if (n <= 0) {
                return Listing::complete;
            }
            std::size_t at = size_;
            size_ += static_cast<std::size_t>(n);
            while (at < size_) {
                if (next_name(at) != nullptr && ++names > room) {
                    return Listing::over_bound;
                }
            }
        }
    }

private:
    static bool is_dot_or_dot_dot(const char* name) {
        return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
    }

    // The one step of a walk of the records held: the name of the record
    // at byte `at`, or null for "." and "..", with `at` moved to the next.
    const char* next_name(std::size_t& at) const {
        const auto* entry = reinterpret_cast<const KernelDirent64*>(bytes_.get() + at);
        at += entry->d_reclen;
        return is_dot_or_dot_dot(entry->d_name) ? nullptr : entry->d_name;
    }

    // Room for `more` bytes after the records held, the records kept. The
    // first room is for two reads, so that a directory read by one call
    // and the one that returns 0 never moves its records.
    void make_room(std::size_t more) {
        if (capacity_ - size_ >= more) {
            return;
        }
        // A later room is twice the last, or larger when that is not enough.
        std::size_t capacity = 2 * more;
        if (capacity_ != 0) {
            capacity = std::max(2 * capacity_, size_ + more);
        }
        // new[] of char leaves the bytes as they are (and aligns for any
        // type, as the kernel's records need).
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (size_ > 0) {
            std::memcpy(bytes.get(), bytes_.get(), size_);
        }
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One inventory entry as a sequence of document events, in member order.
// rapidjson's AddMember reserves room for 16 members on an object's first
// member, so an entry built member by member holds 16 slots for its 8
// members and its stat_identity 16 for 2: over a mebibyte at the name
// bound. Fed to the document as events, each object is allocated for
// exactly its members. Member names are fixed texts and are referred to,
// not copied; string values are copied into the document's allocator.
template <typename Handler>
struct Members {
    Handler& handler;
    rapidjson::SizeType count = 0;

    // Inlined where each member is given (one small function per name
    // length otherwise, called for every member of every entry): without
    // it the device programs run 408,000 and 444,000 instructions more at
    // the full bound (armeabi-v7a on 4.4, arm64-v8a on 5.1, bench/run's
    // counts: +1.6 % and +1.8 %).
    template <std::size_t N>
    [[gnu::always_inline]] Handler& key(const char (&member_name)[N]) {
        handler.Key(member_name, N - 1, false);
        ++count;
        return handler;
    }
    [[gnu::always_inline]] void string(const char* bytes, std::size_t size) {
        handler.String(bytes, static_cast<rapidjson::SizeType>(size), true);
    }
    void end() { handler.EndObject(count); }
};

// One entry's events, from its path and status record; the digest of a
// regular file within the limit is taken here, relative to the directory.
struct EntryEvents {
    const std::string& path;
    int directory_fd;
    const char* name;
    const struct stat& status;

    template <typename Handler>
    bool operator()(Handler& handler) const {
        // The status record's fields, each at the width the profile writes.
        const mode_t type = status.st_mode & S_IFMT;
        const auto uid = static_cast<std::uint32_t>(status.st_uid);
        const auto gid = static_cast<std::uint32_t>(status.st_gid);
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const auto ino = static_cast<std::uint64_t>(status.st_ino);
        const auto dev = static_cast<std::uint64_t>(status.st_dev);

        handler.StartObject();
        Members<Handler> entry{handler};
        entry.key("path");
        entry.string(path.data(), path.size());
        entry.key("type");
        if (type == S_IFREG) {
            entry.string("file", 4);
        } else if (type == S_IFDIR) {
            entry.string("directory", 9);
        } else {
            entry.string("other", 5);
        }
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
            const Sha256Text digest = sha256_entry_text(directory_fd, name);
            entry.key("sha256");
            entry.string(digest.digits, digest.size);
        }
        entry.end();
        return true;
    }
};

// The memory of the entry document's stack: one block, kept from entry to
// entry. The document empties and frees its stack after each entry
// (ClearStack, then ShrinkToFit of the empty stack) and takes it again for
// the next: with the C library's allocator that is a malloc and a free,
// and their lock, per name, 687,000 and 706,000 instructions more at the
// full bound on armeabi-v7a and arm64-v8a (bench/run's counts: +2.7 % and
// +2.9 %). The pattern this relies on: one stack uses it, which asks for
// its block by Realloc(nullptr, 0, size) after letting it go, grows it by
// Realloc(block, old_size, new_size) keeping what it holds, and lets it go
// by the static Free, which keeps it; the block is released with this
// allocator, declared before the document and so destroyed after it.
class EntryStackAllocator {
public:
    EntryStackAllocator() = default;
    EntryStackAllocator(const EntryStackAllocator&) = delete;
    EntryStackAllocator& operator=(const EntryStackAllocator&) = delete;
    ~EntryStackAllocator() { std::free(block_); }

    void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
    // The stack asks for its block again (null after it let it go) or for
    // a larger one, keeping what it holds.
    void* Realloc(void* original, std::size_t original_size, std::size_t new_size) {
        (void)original;
        (void)original_size;
        if (new_size > capacity_) {
            void* grown = std::realloc(block_, new_size);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            block_ = grown;
            capacity_ = new_size;
        }
        return block_;
    }
    static void Free(void* memory) { (void)memory; }

private:
    void* block_ = nullptr;
    std::size_t capacity_ = 0;
};

using EntryDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, EntryStackAllocator>;

// Room on the entry document's stack for one entry's values (rapidjson's
// default): the entry, its members' names and values, stat_identity's.
constexpr std::size_t kEntryStackCapacity = 1024;

// The plugin directory itself, or a path below plugin_dir + "/".
bool is_plugin_tree(const std::string& path, const std::string& plugin_dir) {
    const std::size_t size = plugin_dir.size();
    return begins_with(path, plugin_dir) && (path.size() == size || path[size] == '/');
}

}  // namespace

Json walk_inventory(const std::string& work_dir, const std::string& plugin_dir,
                    JsonAllocator& allocator) {
    Json inventory(rapidjson::kArrayType);
    // Room for an entry per name up to the bound, taken once: grown by
    // halves instead, the array would leave two thirds of all its copies
    // behind in the pool. Room that no entry takes is never touched.
    inventory.Reserve(kInventoryNameBound, allocator);
    std::vector<PendingDirectory> pending;
    pending.push_back({work_dir, 0, 0, 0});
    unsigned name_count = 0;
    NameList names;
    // Builds one entry at a time in the profile document's allocator.
    EntryStackAllocator entry_stack;
    EntryDocument entry(&allocator, kEntryStackCapacity, &entry_stack);
    // Each entry's path is formed in this one buffer, which keeps its
    // capacity from name to name: the listed directory's path and "/" once
    // per directory, then each name after them.
    std::string path;

    while (!pending.empty()) {
        const PendingDirectory directory = std::move(pending.back());
        pending.pop_back();

        const Descriptor listed = open_listed_directory(directory);
        require(listed.is_open(), kDirectoryUnavailable);
        if (names.read(listed.get(), kInventoryNameBound - name_count) != Listing::complete) {
            fail(kInventoryExceedsBound);
        }
        path.assign(directory.path).append(1, '/');
        const std::size_t prefix_size = path.size();

        // Each name is queried and digested relative to the directory just
        // listed, never through its path again.
        names.each([&](const char* name, std::size_t name_size) {
            ++name_count;
            path.resize(prefix_size);
            path.append(name, name_size);
            struct stat status;
            std::memset(&status, 0, sizeof status);
            // The path itself could not be queried when it is too long.
            if (path.size() >= PATH_MAX ||
                fstatat(listed.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return;
            }
            EntryEvents events{path, listed.get(), name, status};
            entry.Populate(events);
            inventory.PushBack(entry.Move(), allocator);

            if ((status.st_mode & S_IFMT) == S_IFDIR && directory.depth <= kInventoryDepthLimit &&
                (is_plugin_tree(path, plugin_dir) ||
                 (name_size >= 5 && std::memcmp(name, ".vrr_", 5) == 0))) {
                pending.push_back({path, directory.depth + 1,
                                   static_cast<std::uint64_t>(status.st_dev),
                                   static_cast<std::uint64_t>(status.st_ino)});
            }
        });
    }
    return inventory;
}

}  // namespace pl904
