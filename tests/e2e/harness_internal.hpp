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
};

HarnessPaths& paths();

// Runs a tool with `input` as its standard input (closed here) and returns
// its exit status, -1 when it did not exit; its standard output, and its
// standard error too when `with_errors`, go into `output`.
int run_tool(const std::vector<const char*>& argv, int input, bool with_errors,
             std::string& output);

}  // namespace e2e
