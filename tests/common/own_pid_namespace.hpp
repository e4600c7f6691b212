#pragma once

// A PID namespace of the test's own, with its own /proc, so that the
// program's ancestor search meets only the processes the test makes:
// the search climbs up to 24 ancestors, and one over-long command line
// among them would end its run, whatever process tree started the tests.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pl904_test {

// A wait status as an exit status: 128 + the signal for a killed process.
inline int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 126;
}

// Waits for a child and returns its exit status (126 when it cannot be
// waited for).
inline int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 126;
    }
    return exit_code_of(status);
}

// Moves the caller into a new PID namespace as its second process; the
// caller must already be in a private mount namespace of its own. Above
// it, the namespace's first process mounts /proc, reaps every orphan and
// never returns, and the original process only waits: both end with the
// caller's exit status, and each goes when the one above it goes, so a
// killed test leaves no process behind. `fork_process` makes the two new
// processes (glibc's fork, or a plain clone where the wrapper cannot be
// used). Returns false, with the process unchanged, when the namespace
// cannot be made.
template <typename Fork>
bool enter_own_pid_namespace(Fork fork_process) {
    std::fflush(nullptr);
    if (unshare(CLONE_NEWPID) != 0) return false;
    const pid_t first = fork_process();
    if (first < 0) _exit(126);
    if (first > 0) {
        const int status = wait_for(first);
        std::fflush(nullptr);
        _exit(status);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::perror("proc on /proc");
        _exit(126);
    }
    const pid_t second = fork_process();
    if (second < 0) _exit(126);
    if (second == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        return true;
    }
    for (;;) {
        int status = 0;
        const pid_t gone = wait(&status);
        if (gone == second) _exit(exit_code_of(status));
        if (gone < 0 && errno != EINTR) _exit(126);
    }
}

// A new process by the plain clone call: under qemu-arm 7.2 the child of
// glibc's fork wrapper dies of SIGSEGV in a dynamically linked armhf
// program, and the unit tests run there too. They make no threads, so the
// wrapper's bookkeeping is not needed.
inline pid_t plain_fork() { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

// The exit status of a probe that could not run for want of namespaces.
constexpr int kNoNamespace = 77;

// Runs `probe` in a child of a process that has moved into a private mount
// namespace and a PID namespace of its own: the probe's parent only waits,
// and above that is the namespace's first process, which the writer search
// never examines. Returns the probe's exit status, or kNoNamespace when the
// namespaces cannot be made (not root).
template <typename Probe>
int run_in_own_pid_namespace(Probe probe) {
    std::fflush(nullptr);
    const pid_t outer = plain_fork();
    if (outer < 0) return 126;
    if (outer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !enter_own_pid_namespace(plain_fork)) {
            _exit(kNoNamespace);
        }
        const pid_t child = plain_fork();
        if (child != 0) _exit(child < 0 ? 126 : wait_for(child));
        _exit(probe());
    }
    return wait_for(outer);
}

}  // namespace pl904_test
