// pl904-profile: prints one bounded preparation profile line and exits.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "profile/profile.hpp"

int main(int argc, char** argv) {
    try {
        umask(077);
        signal(SIGPIPE, SIG_IGN);
        if (argc != 4 || std::string(argv[1]) != "--profile") {
            throw std::runtime_error("this binary is inventory-only");
        }
        const std::string work_dir(argv[2]);
        const std::string sn(argv[3]);
        pl904::build_profile(work_dir, sn);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "HANDOFF_PREPARE_FAILED=%s\n", failure.what());
        return 1;
    }
}
