// The writer and database members as written in the profile, with values
// that need the full width of their kinds (also on 32-bit targets, where
// ino_t and dev_t values above 32 bits must survive).

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/values.hpp"
#include "process/writer.hpp"
#include "base/json.hpp"
#include "support/test_support.hpp"
#include "workdir/database.hpp"

namespace {

constexpr std::uint64_t kAbove32Bits = (std::uint64_t{1} << 40) + 5;  // 1099511627781
constexpr std::uint64_t kMax64 = 18446744073709551615ull;

std::string database_text(const pl904::DatabaseFacts& facts) {
    pl904::JsonDocument document;
    return pl904::serialize_json(pl904::database_member(facts, document.GetAllocator()));
}

std::string writer_text(const pl904::WriterSearch& writer) {
    pl904::JsonDocument document;
    return pl904::serialize_json(pl904::writer_member(writer, document.GetAllocator()));
}

TEST(DatabaseMember, WideIdentityReachesTheTextUnchanged) {
    pl904::DatabaseFacts facts;
    facts.present = true;
    facts.uid = 4294967295u;
    facts.gid = 0;
    facts.ino = kAbove32Bits;
    facts.dev = kMax64;
    EXPECT_EQ(database_text(facts),
              "{\"present\":true,\"uid\":4294967295,\"gid\":0,\"ino\":1099511627781,"
              "\"dev\":18446744073709551615}");
    facts.present = false;
    facts.uid = 1000;
    facts.gid = 4294967295u;
    facts.ino = kMax64;
    facts.dev = kAbove32Bits;
    EXPECT_EQ(database_text(facts),
              "{\"present\":false,\"uid\":1000,\"gid\":4294967295,\"ino\":18446744073709551615,"
              "\"dev\":1099511627781}");
}

TEST(DatabaseMember, MissingFileGivesZeros) {
    pl904_test::TempDir dir;
    EXPECT_EQ(database_text(pl904::database_facts(dir.path())),
              "{\"present\":false,\"uid\":0,\"gid\":0,\"ino\":0,\"dev\":0}");
}

TEST(DatabaseMember, RegularFileGivesItsOwnIdentity) {
    pl904_test::TempDir dir;
    pl904_test::write_file(dir.at("agent.db"), "db");
    struct stat status;
    ASSERT_EQ(lstat(dir.at("agent.db").c_str(), &status), 0);
    const pl904::DatabaseFacts facts = pl904::database_facts(dir.path());
    EXPECT_TRUE(facts.present);
    EXPECT_EQ(facts.uid, static_cast<std::uint32_t>(status.st_uid));
    EXPECT_EQ(facts.gid, static_cast<std::uint32_t>(status.st_gid));
    EXPECT_EQ(facts.ino, static_cast<std::uint64_t>(status.st_ino));
    EXPECT_EQ(facts.dev, static_cast<std::uint64_t>(status.st_dev));
}

TEST(WriterMember, WithoutWriterIsThePresetMember) {
    EXPECT_EQ(writer_text(pl904::WriterSearch{}),
              "{\"pid\":0,\"uid\":999999,\"euid\":999999,\"exe_dev\":0,\"exe_ino\":0,"
              "\"startticks\":0,\"exe_path\":\"\",\"exe_sha256\":\"\"}");
}

TEST(WriterMember, WideValuesAndTheSearchsDigestReachTheTextUnchanged) {
    pl904::WriterSearch writer;
    writer.pid = 0;
    writer.record.uid = 0;
    writer.record.euid = 4294967295u;
    writer.record.exe_dev = kAbove32Bits;
    writer.record.exe_ino = kMax64;
    writer.record.startticks = kMax64;
    writer.record.exe_path = "/data/a/agent_host1";
    EXPECT_EQ(writer_text(writer),
              "{\"pid\":0,\"uid\":0,\"euid\":4294967295,\"exe_dev\":1099511627781,"
              "\"exe_ino\":18446744073709551615,\"startticks\":18446744073709551615,"
              "\"exe_path\":\"/data/a/agent_host1\",\"exe_sha256\":\"\"}");
    writer.pid = 2147483647;
    writer.exe_sha256 = pl904_test::kAbcDigest;
    EXPECT_EQ(writer_text(writer),
              "{\"pid\":2147483647,\"uid\":0,\"euid\":4294967295,\"exe_dev\":1099511627781,"
              "\"exe_ino\":18446744073709551615,\"startticks\":18446744073709551615,"
              "\"exe_path\":\"/data/a/agent_host1\",\"exe_sha256\":\"" +
                  std::string(pl904_test::kAbcDigest) + "\"}");
}

TEST(ExeDigest, ComesFromTheProcLinkNotFromTheLinkText) {
    // The digest of what this process runs, whatever its exe link's text.
    const std::string digest = pl904::exe_digest(static_cast<std::int32_t>(getpid()));
    const std::string executable = pl904_test::read_file("/proc/self/exe");
    const std::string expected =
        executable.size() > 33554432 ? "" : pl904_test::one_shot_sha256_hex(executable);
    EXPECT_EQ(digest, expected);
    EXPECT_EQ(pl904::exe_digest(2147483647), "") << "no such process";
}

}  // namespace
