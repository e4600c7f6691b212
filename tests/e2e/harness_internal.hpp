#pragma once

// What the harness's own files share and the tests do not see.

#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {

struct HarnessPaths {
    std::string dir;
    std::string program;
    std::string emulator;  // empty: the program runs natively
    std::string spawn;
    std::string spawn_log;
    std::string uptime;
    std::string boot_id;
    std::string check_profile;
    std::string schema;  // docs/profile.schema.json
    std::string memcheck;  // valgrind, when the program runs under it
    // On Android's own runtime under the emulator: its root, its release
    // ("4.4", "5.1") and the linker's output before the mend.
    std::string android_root;
    std::string android_release;
    std::string unmended;
    // The same program built for another ABI, and its emulator wrapper.
    std::string compare_program;
    std::string compare_emulator;
    // The program under an app seccomp filter: the policy file (the
    // architectures, their numbers and names, app_filter.c says its form)
    // and the launcher that installs it and execs the program.
    std::string app_filter;
    std::string app_filter_exec;
    // Where the outcome lines go for a later check, when not checked here.
    std::string outcome_record;
    // The log daemon's socket (/dev/socket/logdw) the harness holds, or -1.
    int log_socket = -1;
};

// The log daemon's messages received since the last call, "TAG: MESSAGE".
std::vector<std::string> drain_log();

// The system call a program under the app filter was trapped on, from the
// kernel's audit record of it: "NAME (ARCH NUMBER)", or why it is not known.
std::string trapped_call(const std::string& program_dir, int kmsg_fd);

// Where memcheck writes its log of one run of the program (valgrind puts
// the pid for %p), and the problems that the logs of the last run show.
std::string memcheck_log_pattern();
std::vector<std::string> memcheck_problems();
void remove_memcheck_logs();

HarnessPaths& paths();

// Runs a tool with `input` as its standard input (closed here) and returns
// its exit status, -1 when it did not exit; its standard output, and its
// standard error too when `with_errors`, go into `output`.
int run_tool(const std::vector<const char*>& argv, int input, bool with_errors,
             std::string& output);

}  // namespace e2e
