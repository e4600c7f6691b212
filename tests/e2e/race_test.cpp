// A tree that changes under the walk: a directory of the plugin tree is
// swapped, over and over, with a symbolic link to a directory outside the
// work directory. Whenever the swap falls, the walk must never list that
// other directory nor digest a file of it: every run ends in one correct
// line, and no entry ever names or digests what lies behind the link.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/test_table.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

// Exchanges two names atomically (renameat2 with RENAME_EXCHANGE).
int exchange(const char* a, const char* b) {
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, 2 /* RENAME_EXCHANGE */));
}

// Ends the swapping process however the test leaves, so that a failed
// assertion does not leave it running.
struct StopOnExit {
    pid_t pid;
    ~StopOnExit() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Which directory of the tree is swapped with the link, again and again.
struct SwapCase {
    const char* name;
    std::string directory;  // below the work directory, listed by the walk
    std::string link;       // beside it: the link to the directory outside
};

class TreeSwappedUnderTheWalk : public E2eTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(TreeSwappedUnderTheWalk, NeverListsOrDigestsWhatALinkLeadsTo) {
    const SwapCase& c = GetParam();
    const std::string w = "/data/w";
    const std::string a = w + "/" + c.directory;
    const std::string swap = w + "/" + c.link;
    make_dirs(a + "/sub");
    write_file(a + "/f", "public file\n");
    write_file(a + "/sub/g", "public nested file\n");
    make_dirs("/data/secret/sub");
    write_file("/data/secret/f", "secret file\n", 0600);
    write_file("/data/secret/sub/only-in-secret", "secret nested file\n", 0600);
    make_symlink("/data/secret", swap);
    const std::string secret_digest = file_sha256("/data/secret/f");
    const std::string secret_nested_digest = file_sha256("/data/secret/sub/only-in-secret");
    ASSERT_EQ(secret_digest.size(), 64u);

    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        for (;;) {
            if (exchange(a.c_str(), swap.c_str()) != 0) _exit(1);
            usleep(20);
        }
    }
    const StopOnExit stop{swapper};

    int successes = 0;
    int unavailable = 0;
    for (int run = 0; run < 80; ++run) {
        const RunResult result = run_profile(w, "SN");
        ASSERT_FALSE(result.timed_out);
        ASSERT_TRUE(result.exited);
        if (result.status == 1) {
            // A listed directory found swapped for a link, or not the one
            // that was queried.
            ASSERT_EQ(result.err, "HANDOFF_PREPARE_FAILED=directory unavailable\n");
            ASSERT_EQ(result.out, "");
            ++unavailable;
            continue;
        }
        rapidjson::Document profile;
        expect_success(result, profile);
        if (HasFatalFailure()) break;
        ++successes;
        for (const auto& entry : profile["inventory"].GetArray()) {
            const std::string path(entry["path"].GetString(), entry["path"].GetStringLength());
            EXPECT_EQ(path.find("only-in-secret"), std::string::npos) << path;
            if (entry.HasMember("sha256")) {
                const std::string digest = entry["sha256"].GetString();
                EXPECT_NE(digest, secret_digest) << path;
                EXPECT_NE(digest, secret_nested_digest) << path;
            }
        }
    }
    EXPECT_GT(successes + unavailable, 0);
}

const SwapCase kTreeSwappedUnderTheWalkCases[] = {
    // Listed from the plugin directory (depth 2).
    {"in_the_plugin_tree", "agent-plugin/a", "agent-plugin/swap"},
    // Listed from the work directory itself (depth 1), the link beside
    // it qualifying by its name too.
    {"below_the_work_directory", ".vrr_a", ".vrr_swap"},
};

PL904_TEST_TABLE(Directories, TreeSwappedUnderTheWalk, kTreeSwappedUnderTheWalkCases);

}  // namespace
}  // namespace e2e
