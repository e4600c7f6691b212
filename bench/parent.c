/* A fixed parent for the instruction counts: runs one command as its child
 * and exits with the child's status.
 *
 *   parent COMMAND_FILE
 *
 * COMMAND_FILE holds the command's words, each ended by a NUL byte (the
 * first word is looked up in PATH). The program's writer search reads its
 * parent's stat, status, exe link and cmdline, and the count of instructions
 * it spends on them follows their lengths: a parent whose command line held
 * the child's own words would give each program a different parent. This
 * one's command line is the same for every child, so program, C reference
 * and floor, run one after the other under it, meet the same parent (and,
 * when bench/run starts it directly, the namespace's pid 1 above it, where
 * the search ends).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: parent COMMAND_FILE\n");
        return 2;
    }
    static char words[1 << 16];
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror("parent: COMMAND_FILE");
        return 2;
    }
    const size_t size = fread(words, 1, sizeof words - 1, file);
    fclose(file);
    if (size == 0 || words[size - 1] != '\0') {
        fprintf(stderr, "parent: COMMAND_FILE holds no NUL-ended words\n");
        return 2;
    }
    static char *child_argv[1024];
    size_t count = 0;
    for (size_t at = 0; at < size && count + 1 < sizeof child_argv / sizeof child_argv[0];
         at += strlen(words + at) + 1) {
        child_argv[count++] = words + at;
    }
    child_argv[count] = NULL;

    const pid_t pid = fork();
    if (pid < 0) {
        perror("parent: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(child_argv[0], child_argv);
        perror("parent: exec");
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        perror("parent: waitpid");
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
