// The database member and the capability flag, on the real program. The
// numbers of the member are compared with the test's own lstat of agent.db.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {


const std::string kWork = "/data/w";
const std::string kDatabase = kWork + "/agent.db";
const char* const kSetpriv = "/usr/bin/setpriv";
const char* const kRootSetpriv = "/data/setpriv-root";

// The database member must be present (as given) with the numbers of the
// test's own lstat of path, all 0 when lstat fails.
void expect_database(const rapidjson::Value& database, bool present, const std::string& path) {
    struct stat status;
    std::memset(&status, 0, sizeof status);
    const bool queried = lstat(path.c_str(), &status) == 0;
    if (!queried) std::memset(&status, 0, sizeof status);
    EXPECT_EQ(database["present"].GetBool(), present);
    EXPECT_EQ(database["uid"].GetUint(), status.st_uid);
    EXPECT_EQ(database["gid"].GetUint(), status.st_gid);
    EXPECT_EQ(database["ino"].GetUint64(), static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(database["dev"].GetUint64(), static_cast<std::uint64_t>(status.st_dev));
}

class Database : public E2eTest {};

TEST_F(Database, MemberComesFromOneLstatOfAgentDb) {
    struct Case {
        std::string what;
        std::function<void()> make;
        bool other_user;  // run the program as another user
        bool present;
        bool zeros;  // all four numbers 0
    };
    const std::vector<Case> cases = {
        {"missing", [] {}, false, false, true},
        {"a directory",
         [] {
             make_dir(kDatabase);
             change_owner(kDatabase, 4242, 4343);
         },
         false, false, false},
        {"a symbolic link to a regular file",
         [] {
             write_file(kWork + "/real.db", "db");
             make_symlink("real.db", kDatabase);
             change_owner(kDatabase, 4242, 4343);  // the link's own owner
         },
         false, false, false},
        {"a dangling symbolic link",
         [] {
             make_symlink("gone.db", kDatabase);
             change_owner(kDatabase, 4242, 4343);
         },
         false, false, false},
        {"a FIFO", [] { make_fifo(kDatabase); }, false, false, false},
        {"an unreadable regular file",
         [] {
             write_file(kDatabase, "db", 0000);
             change_owner(kDatabase, 777, 888);
         },
         true, true, false},
        {"a root-owned regular file", [] { write_file(kDatabase, "db", 0600); }, false, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(kWork);
        make_dir(kWork);
        c.make();
        RunOptions options;
        if (c.other_user) {
            options.uid = kOtherUid;
            options.gid = kOtherGid;
        }
        rapidjson::Document profile;
        ASSERT_NO_FATAL_FAILURE(expect_success(run_profile(kWork, "SN1", options), profile));
        const rapidjson::Value& database = profile["database"];
        expect_database(database, c.present, kDatabase);
        EXPECT_EQ(database["ino"].GetUint64() == 0, c.zeros);
        if (c.what == "a root-owned regular file") {
            EXPECT_EQ(database["uid"].GetUint(), 0u);
            EXPECT_EQ(database["gid"].GetUint(), 0u);
        }
        if (c.what == "an unreadable regular file") {
            EXPECT_EQ(database["uid"].GetUint(), 777u);
            EXPECT_EQ(database["gid"].GetUint(), 888u);
        }
        if (c.what == "a symbolic link to a regular file") {
            struct stat target;
            ASSERT_EQ(lstat((kWork + "/real.db").c_str(), &target), 0);
            EXPECT_NE(database["ino"].GetUint64(), static_cast<std::uint64_t>(target.st_ino));
            EXPECT_EQ(database["uid"].GetUint(), 4242u);
        }
    }
}

TEST_F(Database, WorkDirectoryWithFinalSlashFindsAgentDb) {
    make_dir(kWork);
    write_file(kDatabase, "db");
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(run_profile(kWork + "/"), profile));
    expect_database(profile["database"], true, kDatabase);
}

// The member itself raises nothing, but the walk cannot list a missing
// work directory, so the run fails as a whole.
TEST_F(Database, MissingWorkDirectoryFailsTheRun) {
    expect_failure(run_profile("/data/none"), "directory unavailable");
}

// caller_root_owner0_supported: the program as user 0, a writer of user 0,
// and agent.db a regular file of user 0. Each case removes one condition.
TEST_F(Database, CapabilityNeedsRootCallerRootWriterAndRootOwnedFile) {
    enum class Users { root, both_other, program_other, writer_other };
    struct Case {
        std::string what;
        Users users;  // who runs the program and the writer
        bool writer;
        std::function<void()> make_database;
        bool supported;
    };
    const auto root_file = [] { write_file(kDatabase, "db", 0600); };
    const std::vector<Case> cases = {
        {"all three hold", Users::root, true, root_file, true},
        {"owner 0, another group", Users::root, true,
         [] {
             write_file(kDatabase, "db", 0600);
             change_owner(kDatabase, 0, 4343);
         },
         true},
        {"program and writer as another user", Users::both_other, true, root_file, false},
        {"program as another user below a writer of user 0", Users::program_other, true,
         root_file, false},
        {"writer of another user above a program of user 0", Users::writer_other, true,
         root_file, false},
        {"no writer", Users::root, false, root_file, false},
        {"agent.db owned by another user", Users::root, true,
         [] {
             write_file(kDatabase, "db", 0600);
             change_owner(kDatabase, kOtherUid, 0);
         },
         false},
        {"agent.db a directory", Users::root, true, [] { make_dir(kDatabase); }, false},
        {"agent.db a link to a root-owned file", Users::root, true,
         [] {
             write_file(kWork + "/real.db", "db", 0600);
             make_symlink("real.db", kDatabase);
         },
         false},
        {"agent.db missing", Users::root, true, [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(kWork);
        make_dir(kWork);
        c.make_database();
        RunOptions options;
        if (c.writer) {
            copy_file(spawn_helper(), kWork + "/agent_host1", 0755);
            options.ancestors = {kWork + "/agent_host1"};
        }
        if (c.users == Users::both_other) {
            options.uid = kOtherUid;
            options.gid = kOtherGid;
        } else if (c.users == Users::program_other) {
            // The writer execs setpriv, which execs the program as the other
            // user, so the writer stays the program's parent. CAP_SYS_PTRACE
            // lets the program read the root writer's exe link, so that the
            // writer is found and only the program's user id is wrong.
            ASSERT_EQ(access(kSetpriv, X_OK), 0) << kSetpriv;
            options.ancestors.insert(
                options.ancestors.end(),
                {kSetpriv, "--reuid=" + std::to_string(kOtherUid),
                 "--regid=" + std::to_string(kOtherGid), "--clear-groups",
                 "--inh-caps=+sys_ptrace", "--ambient-caps=+sys_ptrace"});
        } else if (c.users == Users::writer_other) {
            // The writer runs as the other user and execs a set-user-id
            // root copy of setpriv (in this namespace's /data only), which
            // becomes user 0 wholly and execs the program.
            copy_file(kSetpriv, kRootSetpriv, 04755);
            options.uid = kOtherUid;
            options.gid = kOtherGid;
            options.ancestors.insert(options.ancestors.end(),
                                     {kRootSetpriv, "--reuid=0", "--regid=0", "--clear-groups"});
        }
        const RunResult result = run_profile(kWork, "SN1", options);
        rapidjson::Document profile;
        ASSERT_NO_FATAL_FAILURE(expect_success(result, profile));
        const unsigned program_uid =
            c.users == Users::both_other || c.users == Users::program_other ? kOtherUid : 0;
        const unsigned writer_uid =
            c.users == Users::both_other || c.users == Users::writer_other ? kOtherUid : 0;
        EXPECT_EQ(profile["uid"].GetUint(), program_uid);
        if (c.writer) {
            EXPECT_GE(profile["writer"]["pid"].GetInt(), 2);
            EXPECT_EQ(profile["writer"]["uid"].GetUint(), writer_uid);
        } else {
            EXPECT_EQ(profile["writer"]["pid"].GetInt(), 0);
        }
        EXPECT_EQ(profile["caller_root_owner0_supported"].GetBool(), c.supported);
        const std::string json = json_text(result);
        const std::string last = std::string(",\"caller_root_owner0_supported\":") +
                                 (c.supported ? "true" : "false") + "}";
        EXPECT_EQ(json.compare(json.size() - last.size(), last.size(), last), 0) << json;
    }
}

}  // namespace
}  // namespace e2e
