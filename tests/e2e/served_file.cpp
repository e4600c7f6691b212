// ServedFile: a file system of the harness's own, spoken over /dev/fuse by
// a thread of the test process. It holds one regular file, "out", in its
// root, opened with direct I/O: every write(2) to it becomes one write
// request, with no page cache between, and the answer to the request is
// what the write returns.

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness_internal.hpp"

namespace e2e {

namespace {

// Differs from FUSE_ROOT_ID, which is 1. The kernel learns this number from the lookup reply and
// sends it back as nodeid in later requests for the file.
constexpr std::uint64_t kFileNode = 2;
// Told to the kernel as max_write and used to size the read buffer, so both must change together.
// A longer write(2) is split: 100000 bytes can arrive as 65536 and then 34464.
constexpr std::uint32_t kMaxWrite = 1 << 16;
// Bounds the memory spent on payload copies; from the 17th write on, the count still grows but the
// payload is not kept in offered.
constexpr std::size_t kOfferedKept = 16;

// Any node but the root is described as the regular file. The size stays 0 whatever has been
// written.
fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0666);
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.blksize = 4096;
    return attr;
}

}  // namespace

// State shared by the test's thread and the serving thread. The constructor fills in the script,
// the device and the stop pipe before the thread starts, so those are read without a lock; writes,
// offered and taken change while it runs and need the mutex.
struct ServedFile::Server {
    std::vector<WriteAnswer> first;
    WriteAnswer then = WriteAnswer::kTakeAll;
    int device = -1;
    int stop[2] = {-1, -1};
    std::string mount_point;
    bool mounted = false;
    std::thread thread;

    mutable std::mutex mutex;
    std::size_t writes = 0;
    std::vector<std::string> offered;
    std::string taken;

    // Answers one request: `error` a positive error number, or 0 and the
    // payload.
    void reply(std::uint64_t unique, int error, const void* payload, std::size_t size) const {
        fuse_out_header header{};
        // An error reply is a bare header. The kernel refuses a reply whose len differs from the
        // bytes written, so the payload has to go before len is computed: EINTR gives len 16 and
        // error -4.
        if (error != 0) size = 0;
        header.len = static_cast<std::uint32_t>(sizeof header + size);
        header.error = -error;
        header.unique = unique;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(payload), size}};
        // A failure (ENOENT: the kernel no longer waits for this answer)
        // leaves the writer with what the kernel decided.
        if (writev(device, parts, size != 0 ? 2 : 1) < 0) return;
    }

    // Picks the scripted answer by the write's position, counted from 1. With one element in
    // first, write 1 gets first[0] and write 2 onwards gets then. Refused payloads are counted and
    // offered too, but not added to taken.
    WriteAnswer record_write(const char* data, std::size_t size) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++writes;
        if (offered.size() < kOfferedKept) offered.emplace_back(data, size);
        const WriteAnswer answer = writes <= first.size() ? first[writes - 1] : then;
        if (answer == WriteAnswer::kTakeAll) taken.append(data, size);
        return answer;
    }

    // Until the file system is gone (the device then reads ENODEV) or the
    // stop pipe is written.
    void serve() {
        // The kernel fails a read with EINVAL when the buffer cannot hold the largest request,
        // headers included; the minimum buffer's 8192 bytes leave room for those beside the 65536
        // of data.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + kMaxWrite);
        for (;;) {
            pollfd fds[2] = {{device, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the device, so a stop request wins over a request that is still
            // queued.
            if (fds[1].revents != 0) return;
            const ssize_t n = read(device, buffer.data(), buffer.size());
            if (n < 0) {
                // ENOENT: a request the kernel took back before it was read.
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
                return;
            }
            if (static_cast<std::size_t>(n) < sizeof(fuse_in_header)) return;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* arg = buffer.data() + sizeof in;
            const std::size_t arg_size = static_cast<std::size_t>(n) - sizeof in;
            answer(in, arg, arg_size);
        }
    }

    void answer(const fuse_in_header& in, const char* arg, std::size_t arg_size) {
        switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init{};
                // The length of this request depends on the kernel's protocol version; fields it
                // does not send stay zero.
                std::memcpy(&init, arg, std::min(arg_size, sizeof init));
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                // Both sides must speak the lower minor version: a kernel at 31 with headers at 38
                // gives 31. The flags in the reply stay zero, so no optional feature is turned on.
                out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init.max_readahead;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.max_write = kMaxWrite;
                out.time_gran = 1;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_LOOKUP: {
                if (in.nodeid != FUSE_ROOT_ID || std::string(arg, strnlen(arg, arg_size)) != "out") {
                    reply(in.unique, ENOENT, nullptr, 0);
                    return;
                }
                // The validity times stay zero, so the kernel does not cache the name or its
                // attributes.
                fuse_entry_out entry{};
                entry.nodeid = kFileNode;
                entry.attr = attributes(kFileNode);
                reply(in.unique, 0, &entry, sizeof entry);
                return;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr = attributes(in.nodeid);
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                out.fh = 1;
                out.open_flags = FOPEN_DIRECT_IO;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_WRITE: {
                fuse_write_in write{};
                if (arg_size < sizeof write) {
                    reply(in.unique, EIO, nullptr, 0);
                    return;
                }
                std::memcpy(&write, arg, sizeof write);
                // Trusts the smaller of the announced size and the bytes that arrived; the check
                // above keeps the subtraction from wrapping.
                const std::size_t size = std::min<std::size_t>(write.size, arg_size - sizeof write);
                // Recorded before the reply goes out, so once write(2) has returned, the accessors
                // already include it.
                const WriteAnswer answer = record_write(arg + sizeof write, size);
                if (answer == WriteAnswer::kInterrupted) {
                    reply(in.unique, EINTR, nullptr, 0);
                    return;
                }
                fuse_write_out out{};
                // An answer that is neither kInterrupted nor kTakeAll reports success with size 0,
                // so write(2) returns 0.
                out.size = answer == WriteAnswer::kTakeAll ? static_cast<std::uint32_t>(size) : 0;
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            // There is nothing to store, but the kernel waits for the flush reply inside close(2),
            // so silence would hang the caller.
            case FUSE_FLUSH:
            case FUSE_RELEASE:
            case FUSE_FSYNC:
                reply(in.unique, 0, nullptr, 0);
                return;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return;  // never answered
            default:
                reply(in.unique, ENOSYS, nullptr, 0);
                return;
        }
    }
};

// Where FUSE cannot be used, sets unavailable and returns early, leaving the destructor to release
// whatever was acquired so far.
ServedFile::ServedFile(std::vector<WriteAnswer> first, WriteAnswer then) : server_(new Server) {
    Server& s = *server_;
    s.first = std::move(first);
    s.then = then;
    s.device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (s.device < 0) {
        unavailable = std::string("/dev/fuse does not open: ") + std::strerror(errno);
        return;
    }
    // Numbers the mount points so that several objects can exist in one process.
    static int count = 0;
    s.mount_point = harness_dir() + "/served-" + std::to_string(++count);
    make_dir(s.mount_point);
    // rootmode is octal and marks the root as a directory; allow_other lets processes of other
    // users reach the file.
    const std::string options = "fd=" + std::to_string(s.device) +
                                ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("pl904-served", s.mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              options.c_str()) != 0) {
        unavailable = std::string("this kernel mounts no FUSE file system: ") + std::strerror(errno);
        return;
    }
    s.mounted = true;
    if (pipe2(s.stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Must run before the open below, which blocks until this thread has answered its lookup and
    // open requests.
    s.thread = std::thread([&s] { s.serve(); });
    fd = open((s.mount_point + "/out").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "the served file does not open: " << std::strerror(errno);
        unavailable = "the served file does not open";
    }
}

ServedFile::~ServedFile() {
    Server& s = *server_;
    // Closed while the thread still serves, because the close sends a flush that needs an answer.
    if (fd >= 0) close(fd);
    // The file system's end aborts any request still waiting for an answer.
    if (s.mounted) umount2(s.mount_point.c_str(), MNT_DETACH);
    // Joined before the pipe and the device are closed, so the thread never polls a closed or
    // reused descriptor. If the unmount has already ended it, the byte just stays in the pipe,
    // whose read end is still open.
    if (s.thread.joinable()) {
        if (write(s.stop[1], "x", 1) != 1) ADD_FAILURE() << "the server's stop pipe";
        s.thread.join();
    }
    for (const int end : s.stop) {
        if (end >= 0) close(end);
    }
    if (s.device >= 0) close(s.device);
}

// May exceed offered().size(), which stops at 16.
std::size_t ServedFile::write_count() const {
    const std::lock_guard<std::mutex> lock(server_->mutex);
    return server_->writes;
}

// Returns a copy made under the lock, since the serving thread may append at the same time.
std::vector<std::string> ServedFile::offered() const {
    const std::lock_guard<std::mutex> lock(server_->mutex);
    return server_->offered;
}

std::string ServedFile::taken() const {
    const std::lock_guard<std::mutex> lock(server_->mutex);
    return server_->taken;
}

}  // namespace e2e
