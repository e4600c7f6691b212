// SHA-256 of file contents as lowercase hexadecimal text.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "io/digest.hpp"
#include "support/test_support.hpp"

namespace {

using pl904::sha256_entry_hex;
using pl904::sha256_file_hex;
using pl904_test::TempDir;

const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 33,554,432 zero bytes (the cap exactly).
const char kCapZerosDigest[] =
    "83ee47245398adee79bd9c0a8bc57b821e92aba10f5f9ade8a5d1fae4d8c4302";

TEST(Sha256FileHex, StandardVectors) {
    TempDir dir;
    pl904_test::write_file(dir.at("empty"), "");
    pl904_test::write_file(dir.at("abc"), "abc");
    EXPECT_EQ(sha256_file_hex(dir.at("empty")), kEmptyDigest);
    EXPECT_EQ(sha256_file_hex(dir.at("abc")), kAbcDigest);
}

TEST(Sha256FileHex, ContentOverSeveralChunksEqualsOneShotDigest) {
    TempDir dir;
    for (const std::size_t size : {8192u, 8193u, 3u * 8192u + 77u, 100000u}) {
        SCOPED_TRACE(size);
        const std::string content = pl904_test::patterned_bytes(size);
        pl904_test::write_file(dir.at("big"), content);
        EXPECT_EQ(sha256_file_hex(dir.at("big")), pl904_test::one_shot_sha256_hex(content));
    }
}

TEST(Sha256FileHex, CapIsInclusive) {
    TempDir dir;
    pl904_test::make_sparse_file(dir.at("cap"), 33554432);
    EXPECT_EQ(sha256_file_hex(dir.at("cap")), kCapZerosDigest);
}

TEST(Sha256FileHex, OneByteOverTheCapGivesEmptyText) {
    TempDir dir;
    pl904_test::make_sparse_file(dir.at("over"), 33554433);
    EXPECT_EQ(sha256_file_hex(dir.at("over")), "");
}

TEST(Sha256FileHex, MissingFileGivesEmptyText) {
    TempDir dir;
    EXPECT_EQ(sha256_file_hex(dir.at("absent")), "");
}

TEST(Sha256FileHex, SymbolicLinkIsFollowedByDefault) {
    TempDir dir;
    pl904_test::write_file(dir.at("target"), "abc");
    pl904_test::make_symlink(dir.at("target"), dir.at("link"));
    pl904_test::make_symlink("target", dir.at("relative_link"));
    EXPECT_EQ(sha256_file_hex(dir.at("link")), kAbcDigest);
    EXPECT_EQ(sha256_file_hex(dir.at("relative_link")), kAbcDigest);
}

TEST(Sha256FileHex, DanglingLinkGivesEmptyText) {
    TempDir dir;
    pl904_test::make_symlink(dir.at("gone"), dir.at("dangling"));
    EXPECT_EQ(sha256_file_hex(dir.at("dangling")), "");
}

TEST(Sha256FileHex, DirectoryGivesDigestOfZeroBytes) {
    TempDir dir;
    EXPECT_EQ(sha256_file_hex(dir.path()), kEmptyDigest);
}

TEST(Sha256FileHex, FifoWithoutWriterReturnsAtOnceAsEmptyContent) {
    TempDir dir;
    pl904_test::make_fifo(dir.at("fifo"));
    // A stall would hang the test; the alarm ends the process instead.
    alarm(30);
    const std::string digest = sha256_file_hex(dir.at("fifo"));
    alarm(0);
    EXPECT_EQ(digest, kEmptyDigest);
}

TEST(Sha256EntryHex, RefusesAnEntryThatIsALinkWhileARegularFileDigests) {
    TempDir dir;
    pl904_test::write_file(dir.at("target"), "abc");
    pl904_test::make_symlink(dir.at("target"), dir.at("link"));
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
    pl904_test::make_directory(dir.at("real"));
    pl904_test::write_file(dir.at("real/f"), "abc");
    pl904_test::make_directory(dir.at("elsewhere"));
    pl904_test::write_file(dir.at("elsewhere/f"), "other");
    const int directory = open(dir.at("real").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(rename(dir.at("real").c_str(), dir.at("moved").c_str()), 0);
    pl904_test::make_symlink(dir.at("elsewhere"), dir.at("real"));
    EXPECT_EQ(sha256_entry_hex(directory, "f"), kAbcDigest);
    close(directory);
}

}  // namespace
