// caller_root_owner0_supported: true exactly when the program runs as user
// 0, a writer of user 0 was found and agent.db is a regular file owned by
// user 0, by real user ids (the effective ones play no part). One table:
// each row removes one condition, or holds them all in another way.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/test_table.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

const std::string kWork = "/data/w";
const std::string kDatabase = kWork + "/agent.db";
const std::string kWriter = kWork + "/agent_host1";
const char* const kSetpriv = "/usr/bin/setpriv";
const std::string kOther = std::to_string(kOtherUid);
const std::string kOtherGroup = std::to_string(kOtherGid);

// How the writer and the program are started, and as whom.
enum class Chain {
    // The program alone, as user 0.
    no_writer,
    // A writer of user 0, and the program as its child.
    root_writer,
    // Both as the other user.
    both_other,
    // The writer of user 0 execs setpriv, which execs the program as the
    // other user: the writer stays the program's parent. CAP_SYS_PTRACE
    // lets the program read the root writer's exe link, so that the writer
    // is found and only the program's user id is wrong.
    program_other,
    // The writer runs as the other user and execs a set-user-id root copy
    // of setpriv (in this namespace's /data only), which becomes user 0
    // wholly and execs the program.
    writer_other,
    // Under a writer of user 0, a set-user-id root relay started as the
    // other user runs the program with real user id 12345, effective 0.
    program_effectively_root,
    // The writer runs with real user id 0 and effective 12345; the
    // program, started from it through setpriv, as user 0 wholly.
    writer_effectively_other,
};

struct CapabilityCase {
    const char* name;
    Chain chain;
    void (*make_database)();
    unsigned program_uid;
    unsigned writer_uid;  // real; with writer_euid not looked at without a writer
    unsigned writer_euid;
    bool present;  // database.present
    bool supported;
};

void root_file() { write_file(kDatabase, "db", 0600); }

RunOptions options_for(Chain chain) {
    RunOptions options;
    options.timeout_seconds = 120;
    switch (chain) {
        case Chain::no_writer:
            break;
        case Chain::root_writer:
            options.ancestors = {kWriter};
            break;
        case Chain::both_other:
            options.ancestors = {kWriter};
            options.uid = kOtherUid;
            options.gid = kOtherGid;
            break;
        case Chain::program_other:
            options.ancestors = {kWriter, kSetpriv, "--reuid=" + kOther, "--regid=" + kOtherGroup,
                                 "--clear-groups", "--inh-caps=+sys_ptrace",
                                 "--ambient-caps=+sys_ptrace"};
            break;
        case Chain::writer_other:
            copy_file(kSetpriv, "/data/setpriv-root", 04755);
            options.ancestors = {kWriter, "/data/setpriv-root", "--reuid=0", "--regid=0",
                                 "--clear-groups"};
            options.uid = kOtherUid;
            options.gid = kOtherGid;
            break;
        case Chain::program_effectively_root:
            install_spawn_copy(kWork + "/relay");
            change_mode(kWork + "/relay", 04755);
            options.ancestors = {kWriter, kSetpriv, "--reuid=" + kOther, "--regid=" + kOtherGroup,
                                 "--clear-groups", kWork + "/relay"};
            break;
        case Chain::writer_effectively_other:
            options.ancestors = {kSetpriv, "--euid=" + kOther, kWriter, kSetpriv, "--reuid=0"};
            break;
    }
    return options;
}

class Capability : public E2eTest, public testing::WithParamInterface<CapabilityCase> {};

TEST_P(Capability, NeedsARootCallerARootWriterAndARootOwnedDatabase) {
    const CapabilityCase& c = GetParam();
    make_dir(kWork);
    c.make_database();
    if (c.chain != Chain::no_writer) install_spawn_copy(kWriter);
    ASSERT_EQ(access(kSetpriv, X_OK), 0) << kSetpriv;
    const RunResult result = run_profile(kWork, "SN1", options_for(c.chain));
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(result, profile));
    const std::string json = json_text(result);

    EXPECT_EQ(profile["uid"].GetUint(), c.program_uid);
    if (c.chain == Chain::no_writer) {
        EXPECT_EQ(top_member_text(json, "writer"), kNoWriterText);
    } else {
        EXPECT_GE(profile["writer"]["pid"].GetInt(), 2) << "the writer was found";
        EXPECT_EQ(profile["writer"]["uid"].GetUint(), c.writer_uid);
        EXPECT_EQ(profile["writer"]["euid"].GetUint(), c.writer_euid);
    }
    EXPECT_EQ(profile["database"]["present"].GetBool(), c.present);
    EXPECT_EQ(profile["caller_root_owner0_supported"].GetBool(), c.supported);
    const std::string last = std::string(",\"caller_root_owner0_supported\":") +
                             (c.supported ? "true" : "false") + "}";
    ASSERT_GE(json.size(), last.size());
    EXPECT_EQ(json.compare(json.size() - last.size(), last.size(), last), 0) << json;
}

const unsigned kOtherUser = static_cast<unsigned>(kOtherUid);

const CapabilityCase kCapabilityCases[] = {
    {"all_three_hold", Chain::root_writer, root_file, 0, 0, 0, true, true},
    {"database_of_user_0_and_another_group", Chain::root_writer,
     [] {
         root_file();
         change_owner(kDatabase, 0, 4343);
     },
     0, 0, 0, true, true},
    {"writer_effectively_another_user", Chain::writer_effectively_other, root_file, 0, 0,
     kOtherUser, true, true},
    {"no_writer", Chain::no_writer, root_file, 0, 0, 0, true, false},
    {"no_database", Chain::root_writer, [] {}, 0, 0, 0, false, false},
    {"database_of_another_user", Chain::root_writer,
     [] {
         root_file();
         change_owner(kDatabase, kOtherUid, 0);
     },
     0, 0, 0, true, false},
    {"database_a_directory", Chain::root_writer, [] { make_dir(kDatabase); }, 0, 0, 0, false,
     false},
    {"database_a_link_to_a_root_owned_file", Chain::root_writer,
     [] {
         write_file(kWork + "/real.db", "db", 0600);
         make_symlink("real.db", kDatabase);
     },
     0, 0, 0, false, false},
    {"program_and_writer_of_another_user", Chain::both_other, root_file, kOtherUser, kOtherUser,
     kOtherUser, true, false},
    {"program_of_another_user_below_a_root_writer", Chain::program_other, root_file, kOtherUser,
     0, 0, true, false},
    {"writer_of_another_user_above_a_root_program", Chain::writer_other, root_file, 0,
     kOtherUser, kOtherUser, true, false},
    {"program_effectively_root", Chain::program_effectively_root, root_file, kOtherUser, 0, 0,
     true, false},
};

PL904_TEST_TABLE(Table, Capability, kCapabilityCases);

}  // namespace
}  // namespace e2e
