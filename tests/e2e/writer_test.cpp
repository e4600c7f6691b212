// The writer member: copies of the spawn helper as the program's ancestors,
// found or refused by their place and name; the search's bounds and the
// read limits of an examined ancestor's files.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {


// The writer member expected for the helper copy at exe_path that logged
// itself as `record`, running with these real and effective uids.
std::string writer_text(const SpawnRecord& record, const std::string& exe_path, unsigned uid,
                        unsigned euid) {
    struct stat status;
    if (stat(exe_path.c_str(), &status) != 0) {
        ADD_FAILURE() << "stat " << exe_path;
        return std::string();
    }
    const std::string digest = file_sha256(exe_path);
    EXPECT_EQ(digest.size(), 64u);
    return "{\"pid\":" + std::to_string(record.pid) + ",\"uid\":" + std::to_string(uid) +
           ",\"euid\":" + std::to_string(euid) +
           ",\"exe_dev\":" + std::to_string(static_cast<unsigned long long>(status.st_dev)) +
           ",\"exe_ino\":" + std::to_string(static_cast<unsigned long long>(status.st_ino)) +
           ",\"startticks\":" + stat_field(record.stat_line, 22) + ",\"exe_path\":\"" +
           exe_path + "\",\"exe_sha256\":\"" + digest + "\"}";
}

class Writer : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        make_dir("/data/w");
    }

    // Runs the program under these ancestors (the first is the outermost)
    // and returns the profile text.
    static std::string run_under(const std::vector<std::string>& ancestors,
                                 const std::string& work_dir = "/data/w", int uid = -1) {
        RunOptions options;
        options.ancestors = ancestors;
        options.uid = uid;
        options.gid = uid;
        options.timeout_seconds = 120;
        const RunResult result = run_profile(work_dir, "SN", options);
        rapidjson::Document profile;
        expect_success(result, profile);
        EXPECT_EQ(spawn_log().size(), ancestors.size()) << "every helper logs itself";
        return json_text(result);
    }
};

TEST_F(Writer, ParentWithAnAcceptedNameIsTheWriter) {
    install_spawn_copy("/data/w/agent_host1");
    const std::string json = run_under({"/data/w/agent_host1"});
    const std::vector<SpawnRecord> log = spawn_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(stat_field(log[0].stat_line, 2), "agent_host1");
    EXPECT_EQ(top_member_text(json, "writer"), writer_text(log[0], "/data/w/agent_host1", 0, 0));
}

TEST_F(Writer, WriterOfAnotherUserCarriesItsUid) {
    // The helper and the program both run as the other user.
    install_spawn_copy("/data/w/agent_host1");
    const std::string json = run_under({"/data/w/agent_host1"}, "/data/w", kOtherUid);
    const std::vector<SpawnRecord> log = spawn_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(top_member_text(json, "writer"),
              writer_text(log[0], "/data/w/agent_host1", kOtherUid, kOtherUid));
    EXPECT_EQ(top_member_text(json, "uid"), "12345");
}

TEST_F(Writer, RealAndEffectiveUidsAreReportedApart) {
    // A set-user-id root copy started by another user runs with real uid
    // 12345 and effective uid 0; so does the program, its child.
    // (The emulator wrapper runs as "sh -p", so that the shell keeps the
    // effective uid that the program inherits.)
    install_spawn_copy("/data/w/agent_host1");
    ASSERT_EQ(chmod("/data/w/agent_host1", 04755), 0);
    const std::string json = run_under({"/data/w/agent_host1"}, "/data/w", kOtherUid);
    const std::vector<SpawnRecord> log = spawn_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(top_member_text(json, "writer"),
              writer_text(log[0], "/data/w/agent_host1", kOtherUid, 0));
    EXPECT_EQ(top_member_text(json, "uid"), "12345");
}

TEST_F(Writer, EveryAcceptedNameAtAnyDepthIsFound) {
    for (const std::string path : {"/data/w/agent_host1", "/data/w/agent_run2",
                                   "/data/w/agent.bin", "/data/w/sub/deeper/agent.bin",
                                   "/data/w/sub/agent_run2"}) {
        SCOPED_TRACE(path);
        install_spawn_copy(path);
        const std::string json = run_under({path});
        const std::vector<SpawnRecord> log = spawn_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(top_member_text(json, "writer"), writer_text(log[0], path, 0, 0));
    }
}

TEST_F(Writer, OtherNamesAndPlacesFindNoWriter) {
    const struct {
        const char* exe;
        const char* work_dir;
    } cases[] = {
        {"/data/w/Agent_host1", "/data/w"},
        {"/data/w/AGENT.BIN", "/data/w"},
        {"/data/w/agent_host12", "/data/w"},
        {"/data/w/agent_host", "/data/w"},
        {"/data/w/agent_host2", "/data/w"},
        {"/data/w/agent_run2 ", "/data/w"},
        {"/data/w/agent-bin", "/data/w"},
        {"/data/w/agent.bin.old", "/data/w"},
        {"/data/w/agent_host1.d/tool", "/data/w"},
        // Beside the work directory, not inside it.
        {"/data/ab/agent_host1", "/data/a"},
        {"/data/agent_host1", "/data/w"},
        // "/data/w/" + "/" is a prefix no link text holds.
        {"/data/w/agent_host1", "/data/w/"},
    };
    make_dir("/data/a");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exe) + " for " + c.work_dir);
        install_spawn_copy(c.exe);
        const std::string json = run_under({c.exe}, c.work_dir);
        EXPECT_EQ(top_member_text(json, "writer"), kNoWriterText);
        remove_tree(c.exe);
    }
}

TEST_F(Writer, RefusedParentIsPassedOverForTheAcceptedGrandparent) {
    install_spawn_copy("/data/w/agent_host1");
    install_spawn_copy("/data/w/sh");
    install_spawn_copy("/data/other/agent_host1");
    // The command name of this one holds spaces and parentheses; its stat
    // line must still give the right parent pid.
    install_spawn_copy("/data/w/a) b (c");
    for (const std::string& intermediate :
         {std::string("/data/w/sh"), spawn_helper(), std::string("/data/other/agent_host1"),
          std::string("/data/w/a) b (c")}) {
        SCOPED_TRACE(intermediate);
        const std::string json = run_under({"/data/w/agent_host1", intermediate});
        const std::vector<SpawnRecord> log = spawn_log();
        ASSERT_EQ(log.size(), 2u);
        // The intermediate ran under its own name, as the grandchild.
        EXPECT_EQ(stat_field(log[1].stat_line, 2),
                  intermediate.substr(intermediate.rfind('/') + 1));
        EXPECT_EQ(stat_field(log[1].stat_line, 4), std::to_string(log[0].pid));
        EXPECT_EQ(top_member_text(json, "writer"),
                  writer_text(log[0], "/data/w/agent_host1", 0, 0));
    }
}

// The digest is of the file the writer runs, behind its /proc exe link,
// not of what the link's text names by the time it is read: here the
// writer, once started, covers its own path with another file by a bind
// mount (in the test's mount namespace, the program's too).
TEST_F(Writer, ExeDigestIsOfTheFileRunNotOfWhatItsPathNowNames) {
    const std::string exe = "/data/w/agent_host1";
    install_spawn_copy(exe);
    write_file("/data/impostor", "another file at the writer's path\n");
    struct stat running;
    ASSERT_EQ(stat(exe.c_str(), &running), 0);
    const std::string running_digest = file_sha256(exe);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{exe};
    RunOptions options;
    options.ancestors = {exe};
    options.environment = {"PL904_SPAWN_BIND_AT=" + exe,
                           "PL904_SPAWN_BIND=" + exe + "=/data/impostor"};
    const RunResult result = run_profile("/data/w", "SN", options);
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(result, profile));
    ASSERT_EQ(file_sha256(exe), file_sha256("/data/impostor")) << "the path was covered";
    const rapidjson::Value& writer = profile["writer"];
    EXPECT_EQ(as_string(writer["exe_path"]), exe);
    EXPECT_EQ(as_string(writer["exe_sha256"]), running_digest);
    EXPECT_EQ(writer["exe_ino"].GetUint64(), static_cast<std::uint64_t>(running.st_ino));
    EXPECT_EQ(writer["exe_dev"].GetUint64(), static_cast<std::uint64_t>(running.st_dev));
}

TEST_F(Writer, NearestAcceptedAncestorWins) {
    install_spawn_copy("/data/w/agent_host1");
    install_spawn_copy("/data/w/agent_run2");
    const std::string json = run_under({"/data/w/agent_host1", "/data/w/agent_run2"});
    const std::vector<SpawnRecord> log = spawn_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(top_member_text(json, "writer"), writer_text(log[1], "/data/w/agent_run2", 0, 0));
}

TEST_F(Writer, SearchExaminesAtMostTwentyFourProcesses) {
    install_spawn_copy("/data/w/agent_host1");
    // The accepted helper is the 24th process up from the parent.
    std::vector<std::string> ancestors = {"/data/w/agent_host1"};
    ancestors.insert(ancestors.end(), 23, spawn_helper());
    std::string json = run_under(ancestors);
    std::vector<SpawnRecord> log = spawn_log();
    ASSERT_EQ(log.size(), 24u);
    EXPECT_EQ(top_member_text(json, "writer"), writer_text(log[0], "/data/w/agent_host1", 0, 0));

    // One more refused process puts it 25th: out of reach.
    ancestors.push_back(spawn_helper());
    json = run_under(ancestors);
    EXPECT_EQ(top_member_text(json, "writer"), kNoWriterText);
}

TEST_F(Writer, NoAncestorGivesThePresetMember) {
    const std::string json = run_under({});
    EXPECT_EQ(top_member_text(json, "writer"), kNoWriterText);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// ---- the search's bounds in a PID namespace of the run's own ----

// unshare makes a PID namespace whose first process (pid 1) runs the rest
// of the chain: the next ancestor named is that pid 1, the one after it pid
// 2, and so on, with a /proc of the namespace's own.
const std::vector<std::string> kNewPidNamespace = {"/usr/bin/unshare", "--pid", "--fork",
                                                   "--mount-proc"};

std::vector<std::string> in_new_pid_namespace(const std::vector<std::string>& chain) {
    std::vector<std::string> ancestors = kNewPidNamespace;
    ancestors.insert(ancestors.end(), chain.begin(), chain.end());
    return ancestors;
}

class WriterBounds : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        make_dir("/data/w");
        install_spawn_copy("/data/w/agent_host1");
        install_spawn_copy("/data/w/relay");
    }

    static std::string writer_of(const std::vector<std::string>& ancestors) {
        RunOptions options;
        options.ancestors = ancestors;
        options.timeout_seconds = 120;
        const RunResult result = run_profile("/data/w", "SN", options);
        rapidjson::Document profile;
        expect_success(result, profile);
        return top_member_text(json_text(result), "writer");
    }
};

// The walk examines pid 2 wherever it stands, and never pid 1: it stops at
// a parent pid of 1 (or less), whether or not pid 1 would be accepted.
TEST_F(WriterBounds, Pid2IsExaminedPid1Never) {
    const struct {
        const char* what;
        std::vector<std::string> chain;  // pid 1 first
        int writer;  // the index in the chain of the writer found; -1: none
    } cases[] = {
        {"the accepted writer is pid 1, the program's parent", {"/data/w/agent_host1"}, -1},
        {"the accepted writer is pid 2, the program's parent",
         {"/data/w/relay", "/data/w/agent_host1"}, 1},
        {"the accepted writer is pid 2, behind a refused pid 3",
         {"/data/w/relay", "/data/w/agent_host1", "/data/w/relay"}, 1},
        {"the accepted writer is pid 1, behind a refused pid 2",
         {"/data/w/agent_host1", "/data/w/relay"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string writer = writer_of(in_new_pid_namespace(c.chain));
        const std::vector<SpawnRecord> log = spawn_log();
        ASSERT_EQ(log.size(), c.chain.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].pid, static_cast<pid_t>(i + 1)) << c.chain[i];
        }
        if (c.writer < 0) {
            EXPECT_EQ(writer, kNoWriterText);
        } else {
            EXPECT_EQ(writer, writer_text(log[c.writer], c.chain[c.writer], 0, 0));
        }
    }
}

// Acceptance looks at the exe link alone: what a process calls itself in its
// argv[0] (bash's exec -a sets it, in the same process) counts for nothing.
TEST_F(WriterBounds, AcceptanceLooksAtTheExeLinkNotTheCommandLine) {
    const auto named = [](const std::string& argv0, const std::string& executable) {
        return std::vector<std::string>{"/bin/bash", "-c", "exec -a '" + argv0 + "' \"$0\" \"$@\"",
                                        executable};
    };
    {
        SCOPED_TRACE("an accepted writer started as /system/bin/sh");
        const std::string writer = writer_of(named("/system/bin/sh", "/data/w/agent_host1"));
        const std::vector<SpawnRecord> log = spawn_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(writer.find("{\"pid\":" + std::to_string(log[0].pid) + ","), std::string::npos)
            << writer;
        EXPECT_NE(writer.find("\"exe_path\":\"/data/w/agent_host1\""), std::string::npos) << writer;
    }
    {
        SCOPED_TRACE("a refused program started as /data/w/agent_host1");
        install_spawn_copy("/data/w/sh");
        EXPECT_EQ(writer_of(named("/data/w/agent_host1", "/data/w/sh")), kNoWriterText);
    }
}

// ---- read limits of an examined ancestor's /proc files ----

// A stat line of exactly `size` bytes: parent pid 1 (the search stops after
// it) and start time 4242, the command name padded to the size.
std::string stat_fixture(std::size_t size) {
    const std::string tail =
        ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n";
    const std::string head = "1000 (";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A status text of exactly `size` bytes with real uid 4242 and effective
// uid 4343, padded by lines after it.
std::string status_fixture(std::size_t size) {
    std::string text = "Name:\tagent_host1\nUid:\t4242\t4343\t4242\t4242\n";
    while (text.size() < size) {
        const std::size_t room = size - text.size();
        text += room >= 8 ? "Pad:\t" + std::string(std::min<std::size_t>(room, 100) - 6, 'p') + "\n"
                          : std::string(room, '\n');
    }
    return text;
}

class AncestorReadLimits : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        make_dir("/data/w");
        install_spawn_copy("/data/w/agent_host1");
    }

    // A run under the accepted writer, whose /proc/<pid>/NAME shows the
    // fixture's bytes.
    static RunResult run_with_fixture(const std::string& name, const std::string& bytes) {
        const std::string fixture = harness_dir() + "/fx/" + name + "-fixture";
        write_file(fixture, bytes);
        RunOptions options;
        options.ancestors = {"/data/w/agent_host1"};
        options.environment = {"PL904_SPAWN_BIND_AT=/data/w/agent_host1",
                               "PL904_SPAWN_BIND=" + name + "=" + fixture};
        return run_profile("/data/w", "SN", options);
    }
};

TEST_F(AncestorReadLimits, StatIsReadUpTo8192Bytes) {
    const RunResult at_limit = run_with_fixture("stat", stat_fixture(8192));
    rapidjson::Document profile;
    expect_success(at_limit, profile);
    EXPECT_EQ(profile["writer"]["startticks"].GetUint64(), 4242u) << "the fixture was read";
    expect_failure(run_with_fixture("stat", stat_fixture(8193)), "oversize input");
}

TEST_F(AncestorReadLimits, StatusIsReadUpTo16384Bytes) {
    const RunResult at_limit = run_with_fixture("status", status_fixture(16384));
    rapidjson::Document profile;
    expect_success(at_limit, profile);
    EXPECT_EQ(profile["writer"]["uid"].GetUint(), 4242u) << "the fixture was read";
    EXPECT_EQ(profile["writer"]["euid"].GetUint(), 4343u);
    expect_failure(run_with_fixture("status", status_fixture(16385)), "oversize input");
}

TEST_F(AncestorReadLimits, CmdlineIsReadUpTo16384Bytes) {
    // The writer's command line is its own path, the program's command and
    // the program's arguments, each ended by a NUL: the serial number pads
    // it to the size.
    const auto run_with_cmdline = [](std::size_t size) {
        std::size_t others = std::string("/data/w/agent_host1").size() + 1;
        for (const std::string& part : program_command()) others += part.size() + 1;
        others += std::string("--profile").size() + 1 + std::string("/data/w").size() + 1;
        RunOptions options;
        options.ancestors = {"/data/w/agent_host1"};
        return run_profile("/data/w", std::string(size - others - 1, 's'), options);
    };
    rapidjson::Document profile;
    expect_success(run_with_cmdline(16384), profile);
    EXPECT_GE(profile["writer"]["pid"].GetInt(), 2) << "the writer was found";
    expect_failure(run_with_cmdline(16385), "oversize input");
}

}  // namespace
}  // namespace e2e
