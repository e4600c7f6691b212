// The database member on the real program. The numbers of the member are
// compared with the test's own lstat of agent.db.

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {


const std::string kWork = "/data/w";
const std::string kDatabase = kWork + "/agent.db";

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

}  // namespace
}  // namespace e2e
