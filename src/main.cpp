// pl904-profile: the entry point. Accepts exactly "--profile WORK_DIR SN",
// has the profile built and printed, and turns any failure into the one
// failure line on standard error with exit status 1. The file creation mask
// is 077 for the whole run, and SIGPIPE is ignored so that a reader that
// has gone cannot end the process: its exit status stays 0 or 1.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/failure.hpp"
#include "profile.hpp"

int main(int argc, char** argv) {
    try {
        umask(077);
        signal(SIGPIPE, SIG_IGN);
        if (argc != 4 || std::strcmp(argv[1], "--profile") != 0) {
            pl904::fail(pl904::kCommandLineRefused);
        }
        const std::string work_dir(argv[2]);
        const std::string sn(argv[3]);
        pl904::build_profile(work_dir, sn);
        return 0;
    } catch (const std::exception& failure) {
        // Standard error is unbuffered: the line is written here and now.
        std::fprintf(stderr, "HANDOFF_PREPARE_FAILED=%s\n", failure.what());
        return 1;
    }
}
