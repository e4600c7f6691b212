// The 32-bit and the 64-bit program print the same line, byte for byte, for
// the same work directory and device: the numbers that do not fit 32 bits
// (a file's size, inode numbers from 2^32 on) and those at the top of the
// 32-bit range (user and group ids) included. Runs where the suite was given
// the other ABI's program (--compare-program=: the aarch64 copy beside the
// armhf program, the arm64 device program beside the 32-bit one, each on
// its own emulator and runtime).

#include <string>

#include "harness.hpp"

namespace e2e {
namespace {

class SameBytes : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (compare_command().empty()) {
            GTEST_SKIP() << "no program of another ABI to compare with (only the aarch64 and "
                            "android*-arm64 copies of the suite have one)";
        }
    }

    // Lays out a work directory in `work` and has both programs profile it,
    // as root and as another user.
    static void expect_same_lines(const std::string& work) {
        make_dirs(work + "/agent-plugin/deep");
        write_file(work + "/agent.db", "db", 0600);
        write_file(work + "/.deviceID", "device-42\n");
        write_file(work + "/agent-plugin/top-ids", "u");
        change_owner(work + "/agent-plugin/top-ids", 4294967294u, 4294967293u);
        make_sparse_file(work + "/agent-plugin/five-gib", 5ull << 30);
        write_file(work + "/agent-plugin/deep/abc", "abc");
        make_symlink("deep/abc", work + "/agent-plugin/link");
        make_fifo(work + "/agent-plugin/fifo");
        make_dir(work + "/.vrr_x");
        write_file(work + "/.vrr_x/n", std::string(4096, 'n'));
        set_uptime("123456.78 9.5\n");
        for (const int uid : {-1, kOtherUid}) {
            SCOPED_TRACE("uid " + std::to_string(uid));
            RunOptions options;
            options.uid = uid;
            options.gid = uid;
            const RunResult ours = run_profile(work, "SN-64", options);
            options.command = compare_command();
            const RunResult theirs = run_profile(work, "SN-64", options);
            rapidjson::Document profile;
            expect_success(ours, profile);
            expect_success(theirs, profile);
            EXPECT_EQ(ours.out, theirs.out);
        }
    }
};

TEST_F(SameBytes, SizesAndIdsPast32Bits) { expect_same_lines("/data/w"); }

TEST_F(SameBytes, InodeNumbersPast32Bits) {
    const HighInodeDirectory high;
    if (high.path.empty()) GTEST_SKIP() << high.unavailable;
    expect_same_lines(high.path + "/w");
}

}  // namespace
}  // namespace e2e
