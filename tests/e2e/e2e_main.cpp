#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.hpp"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            listing = true;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The paths of the program and the helpers: --program=, --emulator=,
    // --spawn=, --check-profile=, --schema=, --memcheck=, and for Android's
    // own runtime --android-root=, --android-release=, --unmended=, and for
    // the same program of another ABI --compare-program=, --compare-emulator=,
    // for the program under an app seccomp filter (inside the VMs of
    // tests/vm) --app-filter= and --app-filter-exec=, and for outcome lines
    // recorded for a later check instead of checked here --outcome-record=
    // (or the PL904_* variables they set).
    static const char* const kOptions[][2] = {{"--program=", "PL904_PROFILE_PROGRAM"},
                                              {"--emulator=", "PL904_PROFILE_EMULATOR"},
                                              {"--spawn=", "PL904_SPAWN_HELPER"},
                                              {"--check-profile=", "PL904_CHECK_PROFILE"},
                                              {"--schema=", "PL904_PROFILE_SCHEMA"},
                                              {"--memcheck=", "PL904_MEMCHECK"},
                                              {"--android-root=", "PL904_ANDROID_ROOT"},
                                              {"--android-release=", "PL904_ANDROID_RELEASE"},
                                              {"--unmended=", "PL904_UNMENDED_PROGRAM"},
                                              {"--compare-program=", "PL904_COMPARE_PROGRAM"},
                                              {"--compare-emulator=", "PL904_COMPARE_EMULATOR"},
                                              {"--app-filter=", "PL904_APP_FILTER"},
                                              {"--app-filter-exec=", "PL904_APP_FILTER_EXEC"},
                                              {"--outcome-record=", "PL904_OUTCOME_RECORD"}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        for (const auto& option : kOptions) {
            const std::string key = option[0];
            if (arg.compare(0, key.size(), key) == 0) {
                setenv(option[1], arg.c_str() + key.size(), 1);
            }
        }
    }
    if (!listing) {
        e2e::setup_namespace();
    }
    return RUN_ALL_TESTS();
}
