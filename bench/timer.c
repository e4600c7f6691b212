/* Interleaved wall-clock timer for whole processes.
 *
 *   timer RUNS WARMUP LABEL CMD ARG... [:: LABEL CMD ARG...]...
 *
 * Each round runs every command once, so that drift of a noisy machine
 * touches all of them alike, in an order shuffled anew for each round (a
 * fixed sequence of pseudo-random numbers, the same for every run of the
 * timer): a command that runs after a heavy one (a large digest, the full
 * bound) finds the caches and the page allocator in another state than one
 * that runs after a light one, and in a fixed order the same commands would
 * always pay for it. A command runs with standard
 * input and output on /dev/null (standard error kept) and must exit with
 * status 0. The first WARMUP rounds are not recorded. Prints one line per
 * command: label, median, minimum, mean and maximum wall time in seconds.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct command {
    const char *label;
    char **argv;
    double *seconds;
};

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double run_once(const struct command *c) {
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("timer: fork");
        exit(2);
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) _exit(126);
        close(null);
        execvp(c->argv[0], c->argv);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        perror("timer: waitpid");
        exit(2);
    }
    const double elapsed = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "timer: %s (%s) did not exit with status 0\n", c->label, c->argv[0]);
        exit(2);
    }
    return elapsed;
}

static int compare(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: timer RUNS WARMUP LABEL CMD ARG... [:: LABEL CMD ARG...]...\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    const int warmup = atoi(argv[2]);
    if (runs < 1 || warmup < 0) {
        fprintf(stderr, "timer: bad RUNS or WARMUP\n");
        return 2;
    }
    struct command *commands = calloc((size_t)argc, sizeof *commands);
    int count = 0;
    for (int i = 3; i < argc;) {
        if (i + 1 >= argc || strcmp(argv[i + 1], "::") == 0) {
            fprintf(stderr, "timer: label %s without a command\n", argv[i]);
            return 2;
        }
        struct command *c = &commands[count++];
        c->label = argv[i];
        c->argv = &argv[i + 1];
        c->seconds = calloc((size_t)runs, sizeof(double));
        int j = i + 1;
        while (j < argc && strcmp(argv[j], "::") != 0) ++j;
        if (j < argc) argv[j] = NULL; /* ends this command's argv */
        i = j + 1;
    }
    int *order = calloc((size_t)count, sizeof *order);
    for (int k = 0; k < count; ++k) order[k] = k;
    unsigned long long state = 0x9e3779b97f4a7c15ull;  /* xorshift64, fixed seed */
    for (int round = 0; round < warmup + runs; ++round) {
        for (int k = count - 1; k > 0; --k) {  /* Fisher-Yates */
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const int j = (int)(state % (unsigned long long)(k + 1));
            const int t = order[k];
            order[k] = order[j];
            order[j] = t;
        }
        for (int i = 0; i < count; ++i) {
            const int k = order[i];
            const double s = run_once(&commands[k]);
            if (round >= warmup) commands[k].seconds[round - warmup] = s;
        }
    }
    for (int k = 0; k < count; ++k) {
        double *s = commands[k].seconds;
        qsort(s, (size_t)runs, sizeof *s, compare);
        double sum = 0;
        for (int r = 0; r < runs; ++r) sum += s[r];
        const double median = runs % 2 ? s[runs / 2] : (s[runs / 2 - 1] + s[runs / 2]) / 2;
        printf("%s %.9f %.9f %.9f %.9f %d\n", commands[k].label, median, s[0], sum / runs,
               s[runs - 1], runs);
    }
    return 0;
}
