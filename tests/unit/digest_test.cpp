// SHA-256 of file contents as lowercase hexadecimal text: what each kind of
// path gives, and that no descriptor stays open after any of them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "common/test_table.hpp"
#include "common/values.hpp"
#include "io/digest.hpp"
#include "support/test_support.hpp"

namespace {

using pl904::sha256_entry_hex;
using pl904::sha256_file_hex;
using pl904_test::kAbcDigest;
using pl904_test::kEmptyDigest;
using pl904_test::TempDir;

// 33,554,432 zero bytes (the cap exactly).
const char kCapZerosDigest[] =
    "83ee47245398adee79bd9c0a8bc57b821e92aba10f5f9ade8a5d1fae4d8c4302";

// A path made in the directory, and the digest it must give.
struct PathAndDigest {
    std::string path;
    std::string digest;
};

struct DigestCase {
    const char* name;
    std::function<PathAndDigest(const TempDir&)> make;
};

class Sha256FileHex : public testing::TestWithParam<DigestCase> {};

TEST_P(Sha256FileHex, GivesTheDigestOrTheEmptyTextAndClosesWhatItOpened) {
    TempDir dir;
    const PathAndDigest c = GetParam().make(dir);
    const pl904_test::DescriptorsKept kept;
    // A stall on a FIFO would hang the test; the alarm ends it instead.
    alarm(30);
    const std::string digest = sha256_file_hex(c.path);
    alarm(0);
    EXPECT_EQ(digest, c.digest);
}

PathAndDigest file_of(const TempDir& dir, const std::string& content) {
    pl904_test::write_file(dir.at("f"), content);
    return {dir.at("f"), pl904_test::one_shot_sha256_hex(content)};
}

const DigestCase kDigestCases[] = {
    {"empty_file",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("empty"), "");
         return PathAndDigest{dir.at("empty"), kEmptyDigest};
     }},
    {"abc",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("abc"), "abc");
         return PathAndDigest{dir.at("abc"), kAbcDigest};
     }},
    // Content over several 8192-byte chunks equals the one-shot digest.
    {"one_chunk", [](const TempDir& dir) { return file_of(dir, pl904_test::patterned_bytes(8192)); }},
    {"one_chunk_and_a_byte",
     [](const TempDir& dir) { return file_of(dir, pl904_test::patterned_bytes(8193)); }},
    {"three_chunks_and_a_part",
     [](const TempDir& dir) { return file_of(dir, pl904_test::patterned_bytes(3 * 8192 + 77)); }},
    {"hundred_thousand_bytes",
     [](const TempDir& dir) { return file_of(dir, pl904_test::patterned_bytes(100000)); }},
    {"cap_is_inclusive",
     [](const TempDir& dir) {
         pl904_test::make_sparse_file(dir.at("cap"), 33554432);
         return PathAndDigest{dir.at("cap"), kCapZerosDigest};
     }},
    {"one_byte_over_the_cap",
     [](const TempDir& dir) {
         pl904_test::make_sparse_file(dir.at("over"), 33554433);
         return PathAndDigest{dir.at("over"), ""};
     }},
    {"missing_file", [](const TempDir& dir) { return PathAndDigest{dir.at("absent"), ""}; }},
    {"absolute_link_is_followed",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("target"), "abc");
         pl904_test::make_symlink(dir.at("target"), dir.at("link"));
         return PathAndDigest{dir.at("link"), kAbcDigest};
     }},
    {"relative_link_is_followed",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("target"), "abc");
         pl904_test::make_symlink("target", dir.at("link"));
         return PathAndDigest{dir.at("link"), kAbcDigest};
     }},
    {"dangling_link",
     [](const TempDir& dir) {
         pl904_test::make_symlink(dir.at("gone"), dir.at("dangling"));
         return PathAndDigest{dir.at("dangling"), ""};
     }},
    // A directory opens and its first read fails: zero bytes digested.
    {"directory", [](const TempDir& dir) { return PathAndDigest{dir.path(), kEmptyDigest}; }},
    {"link_to_a_directory",
     [](const TempDir& dir) {
         pl904_test::make_symlink(dir.path(), dir.at("link"));
         return PathAndDigest{dir.at("link"), kEmptyDigest};
     }},
    // Without a writer a FIFO opens and reads as empty instead of stalling.
    {"fifo_without_writer",
     [](const TempDir& dir) {
         pl904_test::make_fifo(dir.at("fifo"));
         return PathAndDigest{dir.at("fifo"), kEmptyDigest};
     }},
    // A device is never opened: opening one can have effects of its own.
    {"character_device", [](const TempDir&) { return PathAndDigest{"/dev/null", ""}; }},
    {"link_to_a_character_device",
     [](const TempDir& dir) {
         pl904_test::make_symlink("/dev/zero", dir.at("link"));
         return PathAndDigest{dir.at("link"), ""};
     }},
};

PL904_TEST_TABLE(Table, Sha256FileHex, kDigestCases);

TEST(Sha256EntryHex, RefusesAnEntryThatIsALinkWhileARegularFileDigests) {
    TempDir dir;
    pl904_test::write_file(dir.at("target"), "abc");
    pl904_test::make_symlink(dir.at("target"), dir.at("link"));
    const pl904_test::DescriptorsKept kept;
    const int directory = open(dir.at("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    EXPECT_EQ(sha256_entry_hex(directory, "link"), "");
    EXPECT_EQ(sha256_entry_hex(directory, "target"), kAbcDigest);
    close(directory);
    EXPECT_EQ(sha256_entry_hex(AT_FDCWD, dir.at("link")), "");
    EXPECT_EQ(sha256_entry_hex(AT_FDCWD, dir.at("target")), kAbcDigest);
}

TEST(Sha256EntryHex, DigestsTheEntryOfTheOpenDirectoryWhateverItsPathNowLeadsTo) {
    // The directory is open before its path is swapped for a link to
    // another one: the entry digested is the one of the open directory.
    TempDir dir;
    pl904_test::make_dir(dir.at("real"));
    pl904_test::write_file(dir.at("real/f"), "abc");
    pl904_test::make_dir(dir.at("elsewhere"));
    pl904_test::write_file(dir.at("elsewhere/f"), "other");
    const int directory = open(dir.at("real").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(rename(dir.at("real").c_str(), dir.at("moved").c_str()), 0);
    pl904_test::make_symlink(dir.at("elsewhere"), dir.at("real"));
    EXPECT_EQ(sha256_entry_hex(directory, "f"), kAbcDigest);
    close(directory);
}

}  // namespace
