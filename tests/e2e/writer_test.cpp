// The writer member: copies of the spawn helper as the program's ancestors,
// found or refused by their place and name, and the capability flag.

#include <sys/stat.h>
#include <unistd.h>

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

class Capability : public E2eTest {};

TEST_F(Capability, NeedsARootWriterARootDatabaseAndARootCaller) {
    const struct {
        const char* what;
        bool writer;
        bool database;
        unsigned database_owner;
        int caller_uid;
        const char* written;
    } cases[] = {
        {"all hold", true, true, 0, -1, "true"},
        {"no writer", false, true, 0, -1, "false"},
        {"no database", true, false, 0, -1, "false"},
        {"database of another user", true, true, kOtherUid, -1, "false"},
        {"caller and writer of another user", true, true, 0, kOtherUid, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree("/data/w");
        make_dir("/data/w");
        if (c.writer) install_spawn_copy("/data/w/agent_host1");
        if (c.database) {
            write_file("/data/w/agent.db", "db");
            ASSERT_EQ(chown("/data/w/agent.db", c.database_owner, 0), 0);
        }
        RunOptions options;
        if (c.writer) options.ancestors = {"/data/w/agent_host1"};
        options.uid = c.caller_uid;
        options.gid = c.caller_uid;
        options.timeout_seconds = 120;
        const RunResult result = run_profile("/data/w", "SN", options);
        rapidjson::Document profile;
        expect_success(result, profile);
        const std::string json = json_text(result);
        EXPECT_EQ(top_member_text(json, "caller_root_owner0_supported"), c.written);
        EXPECT_EQ(top_member_text(json, "writer") == kNoWriterText, !c.writer);
    }
}

}  // namespace
}  // namespace e2e
