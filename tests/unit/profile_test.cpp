// The success line is on its way to standard output by the time the profile
// step returns: nothing of it may wait in a buffer for an exit handler,
// since Android 4.4's exit() flushes none.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/own_pid_namespace.hpp"
#include "profile.hpp"

namespace {

// Exit statuses of the probe below.
enum ProbeOutcome {
    kLineWritten = 0,
    kNoLine = 1,
    kNotOneLine = 2,
    kSetUpFailed = 3,
    kProfileFailed = 4,
};

// In namespaces of its own, with a tmpfs on /data: builds the profile of an
// empty work directory with standard output a fully buffered regular file
// (as a pipe or a file is), and looks at that file as soon as the step has
// returned. _exit then ends the probe without running any exit handler.
int profile_to_file_and_look() {
    if (mkdir("/data", 0755) != 0 && errno != EEXIST) return kSetUpFailed;
    if (mount("tmpfs", "/data", "tmpfs", 0, "mode=755") != 0) return kSetUpFailed;
    if (mkdir("/data/w", 0755) != 0) return kSetUpFailed;
    const int file = open("/data/out", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || setvbuf(stdout, nullptr, _IOFBF, 1 << 16) != 0 || dup2(file, 1) != 1) {
        return kSetUpFailed;
    }
    try {
        pl904::build_profile("/data/w", "SN");
    } catch (...) {
        return kProfileFailed;
    }
    char buffer[8192];
    const ssize_t n = pread(file, buffer, sizeof buffer, 0);
    if (n <= 0) return kNoLine;
    const std::string line(buffer, static_cast<std::size_t>(n));
    const std::string prefix = "PL904_PROFILE_JSON={";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.find('\n') != line.size() - 1) {
        return kNotOneLine;
    }
    return kLineWritten;
}

// What the probe's exit status says.
const char* outcome_text(int outcome) {
    switch (outcome) {
        case kLineWritten: return "the line was written";
        case kNoLine: return "the line was still in the stdio buffer";
        case kNotOneLine: return "the file holds no single profile line";
        case kSetUpFailed: return "the probe could not set up its file";
        case kProfileFailed: return "the profile step raised a failure";
        default: return "the probe ended otherwise";
    }
}

TEST(BuildProfile, LineIsWrittenBeforeTheStepReturns) {
    const int outcome = pl904_test::run_in_own_pid_namespace(profile_to_file_and_look);
    if (outcome == pl904_test::kNoNamespace) GTEST_SKIP() << "the namespaces need root";
    EXPECT_EQ(outcome, kLineWritten) << outcome_text(outcome);
}

}  // namespace
