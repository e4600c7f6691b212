/* The floor for the inventory walk: only the work that the program's rules
 * require of it, and nothing else. Lists the work directory and every
 * directory below it down to the fifth level (the benchmark's trees hold no
 * directory that the program would not list), reading each directory whole
 * before its names are examined; one lstat per name; every regular file
 * opened, read in chunks of 8192 bytes to the end, closed and digested with
 * the same SHA-256 of the same crypto library. Builds and prints no
 * profile: one short line at the end.
 *
 *   floor WORK_DIR
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxNames = 4096, kDepthLimit = 4 };

static char names[kMaxNames][256];
static int name_top;
static unsigned long entries, digests;
static unsigned char digest_xor[SHA256_DIGEST_LENGTH];

static void digest_file(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    SHA256_CTX context;
    SHA256_Init(&context);
    unsigned char chunk[8192];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) SHA256_Update(&context, chunk, (size_t)n);
    close(fd);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &context);
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) digest_xor[i] ^= digest[i];
    ++digests;
}

static void walk(const char *dir, int depth) {
    DIR *stream = opendir(dir);
    if (stream == NULL) {
        fprintf(stderr, "floor: cannot list %s\n", dir);
        exit(1);
    }
    const int first = name_top;
    const struct dirent *entry;
    while ((entry = readdir(stream)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (name_top == kMaxNames) {
            fprintf(stderr, "floor: too many names\n");
            exit(1);
        }
        snprintf(names[name_top++], sizeof names[0], "%s", entry->d_name);
    }
    closedir(stream);
    const int end = name_top;
    for (int i = first; i < end; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", dir, names[i]);
        struct stat status;
        ++entries;
        if (lstat(path, &status) != 0) continue;
        if (S_ISREG(status.st_mode)) {
            digest_file(path);
        } else if (S_ISDIR(status.st_mode) && depth <= kDepthLimit) {
            walk(path, depth + 1);
        }
    }
    name_top = first;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor WORK_DIR\n");
        return 2;
    }
    walk(argv[1], 0);
    printf("%lu names, %lu digests, xor %02x%02x\n", entries, digests, digest_xor[0],
           digest_xor[1]);
    return 0;
}
