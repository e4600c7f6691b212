/*
 * Runs a program under an Android release's app seccomp filter, as zygote
 * puts every app process and its children under it from Android 8.0:
 *
 *   pl904-app-filter POLICY PROGRAM [ARG...]
 *
 * installs the filter POLICY describes and execs PROGRAM in the same
 * process (its pid and parent stay, as the end-to-end harness's
 * --emulator= wrappers keep them). POLICY is written by android/vm.py from
 * android/seccomp.py's lists and the system call numbers of bionic's kernel
 * headers, one section per architecture the kernel runs programs of:
 *
 *   arch NAME AUDIT_ARCH        (hexadecimal, as <linux/audit.h> has it)
 *   allow NUMBER NAME           a call the filter allows
 *   deny NUMBER NAME            a call it does not (named for the reports)
 *
 * The filter is a classic BPF program made with the kernel's own macros
 * (<linux/filter.h>): for each section, a call of its architecture whose
 * number is allowed is let through and any other call traps, the action
 * Android's app filter takes (SECCOMP_RET_TRAP: SIGSYS, which kills a
 * program that has no handler for it); a call of any other architecture
 * kills the process. It is installed with SECCOMP_FILTER_FLAG_LOG, so that
 * the kernel's audit record of a trapped call (type 1326: its architecture
 * and number) reaches the kernel's log, where the harness reads it to name
 * the call. Exit 125 when the filter cannot be installed, 126 when PROGRAM
 * cannot be executed, 2 on a usage or policy error.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MAX_ARCHES 4
#define MAX_CALLS 1024

struct Section {
    uint32_t audit_arch;
    uint32_t allowed[MAX_CALLS];
    int count;
};

static int read_policy(const char* path, struct Section* sections) {
    FILE* policy = fopen(path, "re");
    if (policy == NULL) {
        fprintf(stderr, "pl904-app-filter: %s: %s\n", path, strerror(errno));
        return -1;
    }
    int arches = 0;
    char line[512];
    while (fgets(line, sizeof line, policy) != NULL) {
        char kind[16], name[128];
        unsigned long value;
        if (line[0] == '#' || line[0] == '\n') continue;
        if (sscanf(line, "%15s %127s %lx", kind, name, &value) == 3 && strcmp(kind, "arch") == 0) {
            if (arches == MAX_ARCHES) break;
            sections[arches].audit_arch = (uint32_t)value;
            sections[arches].count = 0;
            ++arches;
        } else if (sscanf(line, "%15s %lu %127s", kind, &value, name) == 3 &&
                   (strcmp(kind, "allow") == 0 || strcmp(kind, "deny") == 0) && arches > 0) {
            struct Section* section = &sections[arches - 1];
            if (strcmp(kind, "allow") == 0 && section->count < MAX_CALLS) {
                section->allowed[section->count++] = (uint32_t)value;
            }
        } else {
            fprintf(stderr, "pl904-app-filter: %s: a line not understood: %s", path, line);
            fclose(policy);
            return -1;
        }
    }
    fclose(policy);
    return arches;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s POLICY PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    static struct Section sections[MAX_ARCHES];
    const int arches = read_policy(argv[1], sections);
    if (arches <= 0) return 2;

    /* The architecture tests first, each jumping (BPF_JA: a 32-bit offset)
     * to its section; a section is one test and one allow per call, so that
     * no conditional jump goes further than the next instruction but one. */
    static struct sock_filter code[BPF_MAXINSNS];
    size_t at = 0;
    code[at++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                              offsetof(struct seccomp_data, arch));
    size_t section_jump[MAX_ARCHES];
    for (int i = 0; i < arches; ++i) {
        code[at++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                                  sections[i].audit_arch, 0, 1);
        section_jump[i] = at;
        code[at++] = (struct sock_filter)BPF_STMT(BPF_JMP | BPF_JA, 0);
    }
    code[at++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    for (int i = 0; i < arches; ++i) {
        if (at + 2 + 2 * (size_t)sections[i].count > BPF_MAXINSNS) {
            fprintf(stderr, "pl904-app-filter: the filter is too long\n");
            return 2;
        }
        code[section_jump[i]].k = (uint32_t)(at - section_jump[i] - 1);
        code[at++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                                  offsetof(struct seccomp_data, nr));
        for (int c = 0; c < sections[i].count; ++c) {
            code[at++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                                      sections[i].allowed[c], 0, 1);
            code[at++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        }
        code[at++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    }
    struct sock_fprog program = {(unsigned short)at, code};

    /* As root (zygote's place) the filter needs no more; as another user
     * only with no_new_privs, which the program's exec does not need. */
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_LOG, &program) != 0) {
        if (errno != EACCES || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_LOG, &program) != 0) {
            fprintf(stderr, "pl904-app-filter: seccomp: %s\n", strerror(errno));
            return 125;
        }
    }
    execv(argv[2], argv + 2);
    return 126;
}
