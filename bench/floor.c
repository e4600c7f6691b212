/* The floor: the whole job's system calls as the program's rules require
 * them, and no other work. No program that keeps the rules can make fewer
 * calls; this one makes them with as little user-space work as C allows,
 * so the benchmark can say how far the program is from the least possible.
 *
 *   floor WORK_DIR LINE_LENGTH
 *
 * In the program's order:
 *   - device facts: boot_id, eth0's address (wlan0's only when eth0's text
 *     trims to nothing), getuid, /proc/uptime, the digest of .deviceID;
 *   - the writer search: getppid, then for each ancestor examined (parent
 *     first, at most 24, none past a parent of pid 1, until one is
 *     accepted): its stat, status, a stat() and readlink() of its exe link
 *     and its cmdline; the digest of the writer's exe when one is found;
 *   - the database member: one lstat of agent.db;
 *   - the walk: each listed directory opened (by path, as the program opens
 *     it; O_NOFOLLOW and one fstat identity check for a directory met as an
 *     entry), read with getdents64 until it returns 0, one fstatat per name
 *     relative to it, each regular file of at most 16,777,215 bytes opened
 *     relative to it, read in 8192-byte chunks and closed, then the
 *     directory closed; the work directory's ".vrr_" entries and the plugin
 *     tree are listed down to the program's depth;
 *   - one write(2) of LINE_LENGTH bytes, the length of the program's line
 *     (bench/run measures it from the program's output on the same tree).
 * Small files are read in 4096-byte chunks to the end, as the program reads
 * them. SHA-256 comes from the program's crypto library, linked as the
 * program links it. No JSON is built; no read limit is enforced (the
 * benchmark's files are far below them).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum {
    kNameBound = 2048,
    kDepthLimit = 4,          /* directories of depth <= 4 have their subdirectories listed */
    kSearchBound = 24,
    kDigestLimit = 16777215,
};
static const int kSmallFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
static const int kDigestFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

static const char *work_dir;
static size_t work_dir_length;
static unsigned char digest_xor[SHA256_DIGEST_LENGTH];  /* keeps the digests live */

static void fail(const char *what) {
    fprintf(stderr, "floor: %s\n", what);
    exit(1);
}

/* Reads a small file to its end in 4096-byte chunks; returns its length. */
static size_t read_small(const char *path, char *buffer, size_t room) {
    const int fd = open(path, kSmallFlags);
    if (fd < 0) return 0;
    size_t length = 0;
    ssize_t n;
    while (length + 4096 <= room && (n = read(fd, buffer + length, 4096)) > 0) length += (size_t)n;
    close(fd);
    return length;
}

static void digest_fd(int fd) {
    if (fd < 0) return;
    SHA256_CTX context;
    SHA256_Init(&context);
    static unsigned char chunk[8192];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) SHA256_Update(&context, chunk, (size_t)n);
    close(fd);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &context);
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) digest_xor[i] ^= digest[i];
}

/* A digest that follows links, and never opens a device: the object is
 * located with O_PATH, its type read through its /proc/self/fd link, and
 * that same object opened for reading. */
static void digest_followed(const char *path) {
    const int place = open(path, O_PATH | O_CLOEXEC);
    if (place < 0) return;
    char same[64];
    snprintf(same, sizeof same, "/proc/self/fd/%d", place);
    struct stat status;
    if (stat(same, &status) == 0 && !S_ISCHR(status.st_mode) && !S_ISBLK(status.st_mode))
        digest_fd(open(same, kDigestFlags));
    close(place);
}

static size_t trimmed(const char *text, size_t n) {
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
    return n;
}

static void device_facts(void) {
    static char text[4096 + 4096];
    read_small("/proc/sys/kernel/random/boot_id", text, sizeof text);
    if (trimmed(text, read_small("/sys/class/net/eth0/address", text, sizeof text)) == 0)
        read_small("/sys/class/net/wlan0/address", text, sizeof text);
    (void)getuid();
    read_small("/proc/uptime", text, sizeof text);
    char path[4096];
    snprintf(path, sizeof path, "%s/.deviceID", work_dir);
    digest_followed(path);
}

static int accepted_writer(const char *exe, size_t n) {
    if (n <= work_dir_length || memcmp(exe, work_dir, work_dir_length) != 0 ||
        exe[work_dir_length] != '/')
        return 0;
    const char *slash = memrchr(exe, '/', n);
    const char *name = slash + 1;
    const size_t length = n - (size_t)(name - exe);
    static const char *const kNames[] = {"agent_host1", "agent_run2", "agent.bin"};
    for (int i = 0; i < 3; ++i)
        if (length == strlen(kNames[i]) && memcmp(name, kNames[i], length) == 0) return 1;
    return 0;
}

static void writer_search(void) {
    static char text[16384 + 4096];
    int pid = (int)getppid();
    if (pid < 2) return;
    for (int examined = 1;; ++examined) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        const size_t n = read_small(path, text, sizeof text - 1);
        text[n] = '\0';
        const char *close_paren = strrchr(text, ')');
        int ppid = 0;
        if (close_paren == NULL || sscanf(close_paren + 2, "%*c %d", &ppid) != 1) return;
        snprintf(path, sizeof path, "/proc/%d/status", pid);
        read_small(path, text, sizeof text);
        snprintf(path, sizeof path, "/proc/%d/exe", pid);
        struct stat status;
        (void)stat(path, &status);
        char exe[4096];
        const ssize_t exe_length = readlink(path, exe, sizeof exe);
        snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        read_small(path, text, sizeof text);
        if (exe_length > 0 && accepted_writer(exe, (size_t)exe_length)) {
            snprintf(path, sizeof path, "/proc/%d/exe", pid);
            digest_followed(path);
            return;
        }
        if (examined == kSearchBound || ppid <= 1) return;
        pid = ppid;
    }
}

/* A directory still to be listed, with the identity its status query saw.
 * Paths and names are packed in pools, so that the floor touches no more
 * memory than its work needs. */
struct pending {
    const char *path;
    int depth;
    dev_t dev;
    ino_t ino;
};
static struct pending pending[kNameBound + 1];
static int pending_top;
static char path_pool[(kNameBound + 1) * 64];
static size_t path_pool_used;
static char name_pool[kNameBound * 256];
static const char *names[kNameBound];
static unsigned name_count;

static const char *keep_path(const char *path) {
    const size_t n = strlen(path) + 1;
    if (path_pool_used + n > sizeof path_pool) fail("paths too long for the floor");
    char *kept = memcpy(path_pool + path_pool_used, path, n);
    path_pool_used += n;
    return kept;
}

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

static int begins_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static void walk(void) {
    char plugin_dir[4096], plugin_prefix[4096 + 2];
    snprintf(plugin_dir, sizeof plugin_dir, "%s/agent-plugin", work_dir);
    snprintf(plugin_prefix, sizeof plugin_prefix, "%s/", plugin_dir);
    pending[pending_top++] = (struct pending){keep_path(work_dir), 0, 0, 0};
    static char buffer[32768];  /* the C library's directory stream reads as much */
    while (pending_top > 0) {
        const struct pending directory = pending[--pending_top];
        const int queried = directory.depth > 0;
        const int fd = open(directory.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                (queried ? O_NOFOLLOW : 0));
        if (fd < 0) fail("directory unavailable");
        struct stat status;
        if (queried && (fstat(fd, &status) != 0 || status.st_dev != directory.dev ||
                        status.st_ino != directory.ino))
            fail("directory unavailable");
        const unsigned first = name_count;
        size_t name_pool_used = 0;
        long n;
        while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const struct linux_dirent64 *entry = (const void *)(buffer + at);
                at += entry->d_reclen;
                if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
                if (name_count == kNameBound) fail("inventory exceeds bounded profile");
                const size_t length = strlen(entry->d_name) + 1;
                names[name_count++] = memcpy(name_pool + name_pool_used, entry->d_name, length);
                name_pool_used += length;
            }
        }
        for (unsigned i = first; i < name_count; ++i) {
            if (fstatat(fd, names[i], &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(status.st_mode) && status.st_size <= kDigestLimit) {
                digest_fd(openat(fd, names[i], kDigestFlags | O_NOFOLLOW));
            } else if (S_ISDIR(status.st_mode) && directory.depth <= kDepthLimit) {
                char path[4096];
                snprintf(path, sizeof path, "%s/%s", directory.path, names[i]);
                if (strcmp(path, plugin_dir) == 0 || begins_with(path, plugin_prefix) ||
                    begins_with(names[i], ".vrr_")) {
                    pending[pending_top++] = (struct pending){
                        keep_path(path), directory.depth + 1, status.st_dev, status.st_ino};
                }
            }
        }
        close(fd);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor WORK_DIR LINE_LENGTH\n");
        return 2;
    }
    work_dir = argv[1];
    work_dir_length = strlen(work_dir);
    const long line_length = strtol(argv[2], NULL, 10);
    if (line_length < 2) fail("bad LINE_LENGTH");

    device_facts();
    writer_search();
    char path[4096];
    snprintf(path, sizeof path, "%s/agent.db", work_dir);
    struct stat database;
    (void)lstat(path, &database);
    walk();

    /* The line as long as the program's, written at once. It is made in
     * static memory: the floor asks the system for no memory at all. */
    static char line[16 << 20];
    if ((size_t)line_length > sizeof line) fail("LINE_LENGTH over the floor's buffer");
    memset(line, 'x', (size_t)line_length);
    memcpy(line, "PL904_PROFILE_JSON=", 19);
    line[line_length - 1] = '\n';
    if (write(1, line, (size_t)line_length) != line_length) return 1;
    return 0;
}
