// What each launch context of docs/android.md leaves empty or zero, under
// the conditions that context has on a device: /proc mounted hidepid=2
// (other users' processes are not there), /proc/uptime and the network
// address files denied to the program's user, the program run as an app's
// or the shell's user under a writer of its own or of another user. Each
// row is a documented case.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/test_table.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

constexpr int kRoot = 0;
constexpr int kShellUid = 2000;   // AID_SHELL
constexpr int kAppUid = 10057;    // an app's user (AID_APP_START and up)

struct LaunchContext {
    const char* name;
    bool hidepid;            // /proc mounted hidepid=2
    bool uptime_denied;      // /proc/uptime unreadable to the program's user
    bool addresses_denied;   // /sys/class/net/*/address unreadable to it
    int writer_uid;          // the agent
    bool root_relay;         // between agent and program, a process of root's
    int program_uid;
    // What the profile then holds.
    const char* mac;
    const char* uptime;
    bool writer_found;
};

const LaunchContext kContexts[] = {
    // A root agent (su): every source readable.
    {"root_agent", false, false, false, kRoot, false, kRoot, "\"02:00:00:00:00:01\"", "2864.31",
     true},
    // adb shell from Android 11: the address files are denied to the
    // shell too; the shell may read /proc whatever its mount options.
    {"shell_from_11", false, false, true, kShellUid, false, kShellUid, "\"\"", "2864.31", true},
    // Started by an app: /proc hides other users' processes, uptime and
    // the addresses are denied. The app's own processes stay visible.
    {"app_agent_of_its_own_user", true, true, true, kAppUid, false, kAppUid, "\"\"", "0.0", true},
    // An app's program whose parent runs as another user (a root writer):
    // another user's executable link is denied to it, so no writer.
    {"app_program_under_another_user", true, true, true, kRoot, false, kAppUid, "\"\"", "0.0",
     false},
    // The app's agent behind a process of root's (a relay): with hidepid=2
    // the relay is not in /proc, so the search cannot pass it; without, it
    // passes the relay to the agent.
    {"app_agent_behind_a_hidden_relay", true, false, false, kAppUid, true, kAppUid,
     "\"02:00:00:00:00:01\"", "2864.31", false},
    {"app_agent_behind_a_visible_relay", false, false, false, kAppUid, true, kAppUid,
     "\"02:00:00:00:00:01\"", "2864.31", true},
};

class LaunchContexts : public E2eTest, public ::testing::WithParamInterface<LaunchContext> {
protected:
    void TearDown() override {
        // The sandbox's /proc as it was, for the next test of this process.
        mount(nullptr, "/proc", nullptr, MS_REMOUNT, "hidepid=0");
    }
};

TEST_P(LaunchContexts, LeaveTheDocumentedMembersEmpty) {
    const LaunchContext& c = GetParam();
    make_dir("/data/w", 0755);
    ASSERT_EQ(chown("/data/w", c.writer_uid, c.writer_uid), 0);
    install_spawn_copy("/data/w/agent_host1");
    if (c.root_relay) {
        // Set-user-ID root: it runs as root (and its /proc entry is root's)
        // whatever user starts it.
        install_spawn_copy("/data/relay");
        ASSERT_EQ(chmod("/data/relay", 04755), 0);
    }
    set_uptime("2864.31 1000.00\n");
    set_address("eth0", "02:00:00:00:00:01\n");
    if (c.uptime_denied) {
        ASSERT_EQ(chmod("/proc/uptime", 0), 0);
    }
    if (c.addresses_denied) {
        ASSERT_EQ(chmod("/sys/class/net/eth0/address", 0), 0);
    }
    if (c.hidepid) {
        ASSERT_EQ(mount(nullptr, "/proc", nullptr, MS_REMOUNT, "hidepid=2"), 0);
    }

    // The writer runs as writer_uid; the program as program_uid (all of its
    // ids, after a relay too), through setpriv, which execs it (its pid and
    // parent stay).
    RunOptions options;
    options.ancestors = {"/data/w/agent_host1"};
    if (c.root_relay) options.ancestors.push_back("/data/relay");
    options.uid = c.writer_uid;
    options.gid = c.writer_uid;
    if (c.program_uid != c.writer_uid || c.root_relay) {
        const std::string id = std::to_string(c.program_uid);
        options.command = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                           "--clear-groups"};
        for (const std::string& word : program_command()) options.command.push_back(word);
    }
    const RunResult result = run_profile("/data/w", "SN", options);
    rapidjson::Document profile;
    expect_success(result, profile);
    const std::string json = json_text(result);

    EXPECT_EQ(top_member_text(json, "mac"), c.mac);
    EXPECT_EQ(top_member_text(json, "uptime"), c.uptime);
    EXPECT_EQ(top_member_text(json, "uid"), std::to_string(c.program_uid));
    const std::string writer = top_member_text(json, "writer");
    if (c.writer_found) {
        EXPECT_NE(writer.find("\"exe_path\":\"/data/w/agent_host1\""), std::string::npos) << writer;
        EXPECT_NE(writer.find("\"uid\":" + std::to_string(c.writer_uid) + ","), std::string::npos)
            << writer;
    } else {
        EXPECT_EQ(writer, kNoWriterText);
    }
}

PL904_TEST_TABLE(Table, LaunchContexts, kContexts);

}  // namespace
}  // namespace e2e
