// Bounded reading of small files and trimming of line ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "io/small_file.hpp"
#include "support/test_support.hpp"

namespace {

using pl904::read_small_file;
using pl904::trim_line_end;
using pl904_test::TempDir;

// Runs read_small_file and reports the failure text instead of raising it.
std::string failure_of_read(const std::string& path, std::uint32_t limit) {
    try {
        read_small_file(path, limit);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "(no failure)";
}

struct SizeCase {
    const char* name;
    std::size_t size;
    std::uint32_t limit;
    bool accepted;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ReadSmallFileSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ReadSmallFileSize, AcceptsUpToTheLimitAndFailsBeyond) {
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::string content = pl904_test::patterned_bytes(c.size);
    pl904_test::write_file(dir.at("f"), content);
    if (c.accepted) {
        const std::string read = read_small_file(dir.at("f"), c.limit);
        EXPECT_EQ(read.size(), c.size);
        EXPECT_TRUE(read == content) << "content differs or is out of order";
    } else {
        EXPECT_EQ(failure_of_read(dir.at("f"), c.limit), "oversize input");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadSmallFileSize,
    testing::Values(SizeCase{"limit_80_exactly", 80, 80, true},
                    SizeCase{"limit_80_plus_one", 81, 80, false},
                    SizeCase{"limit_128_exactly", 128, 128, true},
                    SizeCase{"limit_128_plus_one", 129, 128, false},
                    SizeCase{"limit_0_empty_file", 0, 0, true},
                    SizeCase{"limit_0_one_byte", 1, 0, false},
                    SizeCase{"one_chunk_exactly", 4096, 4096, true},
                    SizeCase{"one_chunk_plus_one", 4097, 4096, false},
                    SizeCase{"several_chunks_within_limit", 10000, 16384, true},
                    SizeCase{"limit_8192_exactly", 8192, 8192, true},
                    SizeCase{"limit_8192_plus_one", 8193, 8192, false},
                    SizeCase{"limit_16384_exactly", 16384, 16384, true},
                    SizeCase{"limit_16384_plus_one", 16385, 16384, false},
                    SizeCase{"crossing_inside_a_later_chunk", 9000, 8500, false}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(ReadSmallFile, KeepsNulBytesWithTheRightLength) {
    TempDir dir;
    const std::string content("a\0b\0\0c\n\0", 8);
    pl904_test::write_file(dir.at("nul"), content);
    const std::string read = read_small_file(dir.at("nul"), 80);
    EXPECT_EQ(read.size(), 8u);
    EXPECT_TRUE(read == content);
}

TEST(ReadSmallFile, MissingFileGivesEmptyText) {
    TempDir dir;
    EXPECT_EQ(read_small_file(dir.at("absent"), 80), "");
    EXPECT_EQ(read_small_file(dir.at("absent/below"), 80), "");
}

TEST(ReadSmallFile, FinalSymbolicLinkGivesEmptyTextEvenWithReadableTarget) {
    TempDir dir;
    pl904_test::write_file(dir.at("target"), "readable\n");
    pl904_test::make_symlink(dir.at("target"), dir.at("link"));
    ASSERT_EQ(read_small_file(dir.at("target"), 80), "readable\n");
    EXPECT_EQ(read_small_file(dir.at("link"), 80), "");
}

TEST(ReadSmallFile, SymbolicLinkBeforeTheLastComponentIsFollowed) {
    TempDir dir;
    pl904_test::make_directory(dir.at("real"));
    pl904_test::write_file(dir.at("real/f"), "inside");
    pl904_test::make_symlink(dir.at("real"), dir.at("alias"));
    EXPECT_EQ(read_small_file(dir.at("alias/f"), 80), "inside");
}

TEST(ReadSmallFile, DirectoryGivesEmptyText) {
    TempDir dir;
    pl904_test::make_directory(dir.at("sub"));
    EXPECT_EQ(read_small_file(dir.at("sub"), 80), "");
    EXPECT_EQ(read_small_file(dir.path(), 0), "");
}

TEST(ReadSmallFile, KernelFileReportingSizeZeroIsReadToItsEnd) {
    // /proc files report a size of 0; the reader must not trust it.
    const std::string uptime = read_small_file("/proc/uptime", 128);
    EXPECT_FALSE(uptime.empty());
    EXPECT_EQ(uptime.back(), '\n');
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimLineEnd : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimLineEnd, RemovesOnlyTrailingLineFeedsReturnsAndSpaces) {
    const TrimCase& c = GetParam();
    const std::string result = trim_line_end(c.text);
    EXPECT_EQ(result.size(), c.trimmed.size());
    EXPECT_TRUE(result == c.trimmed) << "got \"" << result << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimLineEnd,
    testing::Values(TrimCase{"carriage_return_line_feed", "abc\r\n", "abc"},
                    TrimCase{"mixed_run_of_five", "abc \n\r \n", "abc"},
                    TrimCase{"only_line_feeds", "\n\n\n", ""},
                    TrimCase{"only_spaces_and_returns", " \r \r", ""},
                    TrimCase{"empty", "", ""},
                    TrimCase{"tab_stops_trimming", "abc\t\n", "abc\t"},
                    TrimCase{"vertical_tab_stops_trimming", "abc\v\r\n", "abc\v"},
                    TrimCase{"form_feed_kept", "abc\f", "abc\f"},
                    TrimCase{"nul_stops_trimming", std::string("abc\0 \n", 6),
                             std::string("abc\0", 4)},
                    TrimCase{"leading_and_inner_spaces_kept", "  a b  \n", "  a b"},
                    TrimCase{"leading_line_end_kept", "\r\n abc", "\r\n abc"},
                    TrimCase{"nothing_to_trim", "36f1c0e2", "36f1c0e2"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
