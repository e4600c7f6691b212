/*
 * Test process used as the profile program's ancestor: copied under the
 * name a test needs, it runs argv[1..] as its child and exits with the
 * child's status, so that the chain of such copies ends in the program.
 *
 * When PL904_SPAWN_LOG names a file, each copy appends one line to it before
 * it starts its child: its pid, a tab and its own /proc/self/stat line.
 *
 * When PL904_SPAWN_EXIT_EARLY equals a copy's argv[0] (its path as it was
 * started), that copy exits with status 0 right after starting its child,
 * without waiting for it: an ancestor that goes away during the run.
 *
 * When PL904_SPAWN_BIND_AT equals a copy's argv[0], that copy bind-mounts
 * fixture files over its own /proc entries, or over any path, before it
 * starts its child: PL904_SPAWN_BIND lists them as NAME=PATH, separated by
 * commas (stat=F puts F over /proc/<its pid>/stat; /data/x=F puts F over
 * /data/x). It runs in the test's private mount namespace, so the program
 * sees the fixtures and the host nothing. A mount that fails ends the copy
 * with status 124.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

static void log_self(void) {
    const char* log = getenv("PL904_SPAWN_LOG");
    if (log == NULL || log[0] == '\0') {
        return;
    }
    char stat_line[8192];
    ssize_t n = 0;
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = read(fd, stat_line, sizeof stat_line - 1);
        close(fd);
    }
    if (n < 0) {
        n = 0;
    }
    while (n > 0 && stat_line[n - 1] == '\n') {
        --n;
    }
    char line[8300];
    int len = snprintf(line, sizeof line, "%d\t%.*s\n", (int)getpid(), (int)n, stat_line);
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out >= 0) {
        if (write(out, line, (size_t)len) < 0) {
            /* nothing to do: the test notices the missing line */
        }
        close(out);
    }
}

static int bind_fixtures(const char* self) {
    const char* at = getenv("PL904_SPAWN_BIND_AT");
    const char* list = getenv("PL904_SPAWN_BIND");
    if (at == NULL || list == NULL || strcmp(at, self) != 0) {
        return 0;
    }
    char entries[4096];
    snprintf(entries, sizeof entries, "%s", list);
    for (char* entry = strtok(entries, ","); entry != NULL; entry = strtok(NULL, ",")) {
        char* path = strchr(entry, '=');
        if (path == NULL) {
            return -1;
        }
        *path++ = '\0';
        char target[4096];
        snprintf(target, sizeof target, entry[0] == '/' ? "%s" : "/proc/self/%s", entry);
        if (mount(path, target, NULL, MS_BIND, NULL) != 0) {
            fprintf(stderr, "spawn helper: bind %s over %s: %s\n", path, target, strerror(errno));
            return -1;
        }
    }
    return 0;
}

static int exits_early(const char* self) {
    const char* early = getenv("PL904_SPAWN_EXIT_EARLY");
    return early != NULL && early[0] != '\0' && strcmp(early, self) == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 127;
    }
    log_self();
    if (bind_fixtures(argv[0]) != 0) {
        return 124;
    }
    pid_t child = fork();
    if (child < 0) {
        return 126;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (exits_early(argv[0])) {
        return 0;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 125;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}
