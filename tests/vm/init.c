/*
 * The first process of the test VMs (android/vm.py boots them): a real ARM
 * kernel, an initramfs holding an Android release's /system, the device
 * programs, the end-to-end harness built for the VM and the Debian tools
 * it runs, and /vm/plan, which says what this boot does.
 *
 * It mounts /proc, /sys and a tmpfs on /tmp (never devtmpfs: the root's
 * /dev holds the release's /dev/__properties__, without which Android
 * 4.4's C library crashes, and the device nodes it needs are in the
 * archive), loads the kernel modules the plan names, does the plan's work
 * and powers the machine off. Everything it reports goes to the console in
 * lines that begin with "@@PL904 ", which the host reads:
 *
 *   @@PL904 boot SECONDS                      the kernel's uptime at start
 *   @@PL904 cases SUITE COUNT                 the cases the suite's filter selects
 *   @@PL904 case SUITE INDEX RESULT SECONDS NAME
 *                                             one case done: "exit N", "signal N"
 *                                             or "timeout"
 *   @@PL904 data SUITE INDEX KIND BASE64      a piece of the case's file KIND
 *   @@PL904 size SUITE INDEX KIND BYTES CRC   the file whole (CRC-32 of its bytes)
 *   @@PL904 status N                          a command's exit status
 *   @@PL904 error TEXT                        what went wrong here
 *   @@PL904 done SECONDS                      the uptime at the end
 *
 * KIND is "log" (the harness's standard output and error) or "lines" (the
 * outcome lines the harness recorded for the host to check with
 * tools/check-profile, which needs a Python the VM does not have).
 *
 * The plan's lines, words separated by tabs (in a word, a backslash and "n"
 * stand for a line feed, a backslash and "t" for a tab, two backslashes for
 * one):
 *
 *   modules PATH...        load these modules, in this order
 *   jobs N                 run up to N cases at once
 *   timeout SECONDS        a case still running then is killed (default 600)
 *   suite NAME FILTER ARG...
 *                          every case of the harness (/vm/bin/e2e_tests with
 *                          ARGs) that the GoogleTest filter selects, each in a
 *                          process of its own, as CTest runs them on the host
 *   command ARG...         run ARG... on the console, then report its status
 *   shell                  an interactive shell on the serial line
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define HARNESS "/vm/bin/e2e_tests"
#define RESULTS "/vm/results"
#define MAX_WORDS 256
#define MAX_CASES 4096
#define MAX_JOBS 64

static char* const kEnvironment[] = {"PATH=/usr/bin:/usr/sbin:/bin:/sbin", "HOME=/", "TERM=vt100",
                                     "LANG=C", NULL};

static void say(const char* format, ...) {
    char line[8192];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    const char* at = line;
    while (n > 0) {
        ssize_t done = write(1, at, (size_t)n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        at += done;
        n -= (int)done;
    }
}

static double uptime(void) {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void power_off(void) {
    sync();
    reboot(RB_POWER_OFF);
    for (;;) pause();
}

static void fail(const char* what) {
    say("@@PL904 error %s: %s", what, strerror(errno));
    power_off();
}

/* ---- the console's records */

static uint32_t crc32_of(const unsigned char* bytes, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static void send_file(const char* suite, int index, const char* kind, const char* path) {
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char* bytes = NULL;
    size_t size = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat status;
        if (fstat(fd, &status) == 0 && status.st_size > 0) {
            bytes = malloc((size_t)status.st_size);
            while (bytes != NULL && size < (size_t)status.st_size) {
                ssize_t n = read(fd, bytes + size, (size_t)status.st_size - size);
                if (n <= 0) break;
                size += (size_t)n;
            }
        }
        close(fd);
    }
    /* 72 bytes a line: 96 characters of base64. */
    for (size_t at = 0; at < size; at += 72) {
        char text[100];
        size_t out = 0;
        size_t end = at + 72 < size ? at + 72 : size;
        for (size_t i = at; i < end; i += 3) {
            uint32_t word = (uint32_t)bytes[i] << 16;
            if (i + 1 < end) word |= (uint32_t)bytes[i + 1] << 8;
            if (i + 2 < end) word |= bytes[i + 2];
            text[out++] = digits[(word >> 18) & 63];
            text[out++] = digits[(word >> 12) & 63];
            text[out++] = i + 1 < end ? digits[(word >> 6) & 63] : '=';
            text[out++] = i + 2 < end ? digits[word & 63] : '=';
        }
        text[out] = '\0';
        say("@@PL904 data %s %d %s %s", suite, index, kind, text);
    }
    say("@@PL904 size %s %d %s %zu %08x", suite, index, kind, size, crc32_of(bytes, size));
    free(bytes);
}

/* ---- the plan */

/* A word's escapes undone in place (a word of the plan may hold line feeds
 * and tabs: a script's text). */
static void unescape(char* word) {
    char* out = word;
    for (const char* in = word; *in != '\0'; ++in) {
        if (*in == '\\' && in[1] != '\0') {
            ++in;
            *out++ = *in == 'n' ? '\n' : *in == 't' ? '\t' : *in;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

/* Splits a line at tabs, in place; returns the number of words. */
static int split(char* line, char** words) {
    int count = 0;
    char* at = line;
    while (count < MAX_WORDS - 1) {
        words[count++] = at;
        char* tab = strchr(at, '\t');
        if (tab == NULL) break;
        *tab = '\0';
        at = tab + 1;
    }
    words[count] = NULL;
    for (int i = 0; i < count; ++i) unescape(words[i]);
    return count;
}

static void load_module(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path);
    if (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST) fail(path);
    close(fd);
}

/* Runs argv with standard output (and error) a pipe, and returns what it
 * wrote; NULL when it could not run or failed. */
static char* output_of(char* const* argv) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return NULL;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        execve(argv[0], argv, kEnvironment);
        _exit(127);
    }
    close(pipe_fds[1]);
    size_t size = 0, capacity = 65536;
    char* text = malloc(capacity);
    for (;;) {
        if (size + 4096 > capacity) text = realloc(text, capacity *= 2);
        ssize_t n = read(pipe_fds[0], text + size, capacity - size - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += (size_t)n;
    }
    close(pipe_fds[0]);
    text[size] = '\0';
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        free(text);
        return NULL;
    }
    return text;
}

/* The full names of the cases GoogleTest lists: "Suite." lines, then the
 * suite's tests indented by two spaces (a parameter after a '#'). */
static int list_cases(char* listing, char** names) {
    int count = 0;
    char suite[1024] = "";
    for (char* line = strtok(listing, "\n"); line != NULL && count < MAX_CASES;
         line = strtok(NULL, "\n")) {
        if (line[0] != ' ') {
            snprintf(suite, sizeof suite, "%s", line);
            char* space = strchr(suite, ' ');
            if (space != NULL) *space = '\0';
            continue;
        }
        while (*line == ' ') ++line;
        size_t length = strcspn(line, " #");
        if (length == 0) continue;
        char* name = malloc(strlen(suite) + length + 1);
        sprintf(name, "%s%.*s", suite, (int)length, line);
        names[count++] = name;
    }
    return count;
}

struct Job {
    pid_t pid;
    int index;
    double started;
    int killed;
};

static int jobs = 1;
static int case_timeout = 600;

static void report_case(const char* suite, const struct Job* job, int status, char** names) {
    char result[64];
    if (job->killed) {
        snprintf(result, sizeof result, "timeout");
    } else if (WIFEXITED(status)) {
        snprintf(result, sizeof result, "exit %d", WEXITSTATUS(status));
    } else {
        snprintf(result, sizeof result, "signal %d", WTERMSIG(status));
    }
    char path[256];
    snprintf(path, sizeof path, RESULTS "/%s.%d.log", suite, job->index);
    send_file(suite, job->index, "log", path);
    unlink(path);
    snprintf(path, sizeof path, RESULTS "/%s.%d.lines", suite, job->index);
    send_file(suite, job->index, "lines", path);
    unlink(path);
    say("@@PL904 case %s %d %s %.2f %s", suite, job->index, result, uptime() - job->started,
        names[job->index]);
}

static void run_suite(char** words, int count) {
    if (count < 3) {
        say("@@PL904 error a suite line needs a name and a filter");
        return;
    }
    const char* suite = words[1];
    char filter[8192];
    snprintf(filter, sizeof filter, "--gtest_filter=%s", words[2]);
    char* argv[MAX_WORDS + 4];
    int argc = 0;
    argv[argc++] = HARNESS;
    argv[argc++] = "--gtest_list_tests";
    argv[argc++] = filter;
    for (int i = 3; i < count; ++i) argv[argc++] = words[i];
    argv[argc] = NULL;
    char* listing = output_of(argv);
    if (listing == NULL) {
        say("@@PL904 error %s: the harness did not list its cases", suite);
        return;
    }
    static char* names[MAX_CASES];
    const int total = list_cases(listing, names);
    say("@@PL904 cases %s %d", suite, total);

    struct Job running[MAX_JOBS];
    int active = 0;
    int next = 0;
    while (next < total || active > 0) {
        while (next < total && active < jobs) {
            char one[4096], record[256], log[256];
            snprintf(one, sizeof one, "--gtest_filter=%s", names[next]);
            snprintf(record, sizeof record, "--outcome-record=" RESULTS "/%s.%d.lines", suite, next);
            snprintf(log, sizeof log, RESULTS "/%s.%d.log", suite, next);
            argc = 0;
            argv[argc++] = HARNESS;
            argv[argc++] = one;
            argv[argc++] = record;
            for (int i = 3; i < count; ++i) argv[argc++] = words[i];
            argv[argc] = NULL;
            struct Job* job = &running[active];
            job->index = next;
            job->started = uptime();
            job->killed = 0;
            job->pid = fork();
            if (job->pid == 0) {
                setsid();
                int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0) {
                    dup2(fd, 1);
                    dup2(fd, 2);
                }
                int null_fd = open("/dev/null", O_RDONLY);
                if (null_fd >= 0) dup2(null_fd, 0);
                execve(argv[0], argv, kEnvironment);
                _exit(127);
            }
            if (job->pid < 0) fail("fork");
            ++active;
            ++next;
        }
        int status = 0;
        pid_t done = waitpid(-1, &status, WNOHANG);
        if (done <= 0) {
            const struct timespec pause_for = {0, 20 * 1000 * 1000};
            nanosleep(&pause_for, NULL);
            for (int i = 0; i < active; ++i) {
                if (!running[i].killed && uptime() - running[i].started > case_timeout) {
                    running[i].killed = 1;
                    kill(-running[i].pid, SIGKILL);
                    kill(running[i].pid, SIGKILL);
                }
            }
            continue;
        }
        for (int i = 0; i < active; ++i) {
            if (running[i].pid != done) continue;
            report_case(suite, &running[i], status, names);
            running[i] = running[--active];
            break;
        }
        /* Another pid: an orphan handed to init, now reaped. */
    }
    for (int i = 0; i < total; ++i) free(names[i]);
    free(listing);
}

/* ---- commands on the console */

static int run_on_console(char* const* argv, int interactive) {
    pid_t child = fork();
    if (child == 0) {
        setsid();
        if (interactive) {
            /* The serial line itself: a terminal the shell can control. */
            int tty = open("/dev/ttyAMA0", O_RDWR);
            if (tty >= 0) {
                ioctl(tty, TIOCSCTTY, 1);
                dup2(tty, 0);
                dup2(tty, 1);
                dup2(tty, 2);
            }
        }
        execve(argv[0], argv, kEnvironment);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        pid_t done = waitpid(-1, &status, 0);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(void) {
    say("@@PL904 boot %.2f", uptime());
    if (mount("proc", "/proc", "proc", 0, NULL) != 0) fail("mount /proc");
    if (mount("sysfs", "/sys", "sysfs", 0, NULL) != 0) fail("mount /sys");
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) fail("mount /tmp");
    if (mount("tmpfs", RESULTS, "tmpfs", 0, "mode=755") != 0) fail("mount " RESULTS);
    /* Room for the log daemon's messages of a run (the harness holds the
     * socket on Android's runtime, where logd would). */
    int qlen = open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY | O_CLOEXEC);
    if (qlen < 0 || write(qlen, "512", 3) != 3) fail("/proc/sys/net/unix/max_dgram_qlen");
    close(qlen);

    FILE* plan = fopen("/vm/plan", "re");
    if (plan == NULL) fail("/vm/plan");
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, plan)) > 0) {
        if (line[length - 1] == '\n') line[length - 1] = '\0';
        if (line[0] == '\0' || line[0] == '#') continue;
        char* words[MAX_WORDS];
        const int count = split(line, words);
        if (strcmp(words[0], "modules") == 0) {
            for (int i = 1; i < count; ++i) load_module(words[i]);
        } else if (strcmp(words[0], "jobs") == 0 && count == 2) {
            jobs = atoi(words[1]);
            if (jobs < 1) jobs = 1;
            if (jobs > MAX_JOBS) jobs = MAX_JOBS;
        } else if (strcmp(words[0], "timeout") == 0 && count == 2) {
            case_timeout = atoi(words[1]);
        } else if (strcmp(words[0], "suite") == 0) {
            run_suite(words, count);
        } else if (strcmp(words[0], "command") == 0 && count >= 2) {
            say("@@PL904 status %d", run_on_console(words + 1, 0));
        } else if (strcmp(words[0], "shell") == 0) {
            char* shell[] = {"/bin/bash", "-i", NULL};
            run_on_console(shell, 1);
        } else {
            say("@@PL904 error a plan line not understood: %s", words[0]);
        }
    }
    free(line);
    fclose(plan);
    say("@@PL904 done %.2f", uptime());
    power_off();
    return 0;
}
