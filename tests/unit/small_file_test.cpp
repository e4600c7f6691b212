// Bounded reading of small files and trimming of line ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/test_table.hpp"
#include "io/small_file.hpp"
#include "support/test_support.hpp"

namespace {

using pl904::read_small_file;
using pl904::trim_line_end;
using pl904_test::TempDir;

// What a read gives: the bytes, or the failure it raised.
struct ReadOutcome {
    std::string bytes;
    std::string failure;  // empty when none was raised
};

ReadOutcome read_outcome(const std::string& path, std::uint32_t limit) {
    ReadOutcome outcome;
    const std::string failure =
        pl904_test::failure_of([&] { outcome.bytes = read_small_file(path, limit); });
    if (failure != "(no failure)") outcome.failure = failure;
    return outcome;
}

// A path made in the directory, the limit it is read with, and the outcome.
struct ReadSetUp {
    std::string path;
    std::uint32_t limit;
    ReadOutcome expected;
};

struct ReadCase {
    const char* name;
    std::function<ReadSetUp(const TempDir&)> make;
};

class ReadSmallFile : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSmallFile, GivesTheWholeContentWithinTheLimitAndClosesWhatItOpened) {
    TempDir dir;
    const ReadSetUp c = GetParam().make(dir);
    const pl904_test::DescriptorsKept kept;
    const ReadOutcome outcome = read_outcome(c.path, c.limit);
    EXPECT_EQ(outcome.failure, c.expected.failure);
    EXPECT_EQ(outcome.bytes.size(), c.expected.bytes.size());
    EXPECT_TRUE(outcome.bytes == c.expected.bytes) << "content differs or is out of order";
}

// A file of `size` patterned bytes read with `limit`: all of it, or the
// failure past the limit.
std::function<ReadSetUp(const TempDir&)> sized(std::size_t size, std::uint32_t limit) {
    return [size, limit](const TempDir& dir) {
        const std::string content = pl904_test::patterned_bytes(size);
        pl904_test::write_file(dir.at("f"), content);
        if (size > limit) return ReadSetUp{dir.at("f"), limit, {"", "oversize input"}};
        return ReadSetUp{dir.at("f"), limit, {content, ""}};
    };
}

const ReadCase kReadCases[] = {
    {"limit_80_exactly", sized(80, 80)},
    {"limit_80_plus_one", sized(81, 80)},
    {"limit_128_exactly", sized(128, 128)},
    {"limit_128_plus_one", sized(129, 128)},
    {"limit_0_empty_file", sized(0, 0)},
    {"limit_0_one_byte", sized(1, 0)},
    {"one_chunk_exactly", sized(4096, 4096)},
    {"one_chunk_plus_one", sized(4097, 4096)},
    {"several_chunks_within_limit", sized(10000, 16384)},
    {"limit_8192_exactly", sized(8192, 8192)},
    {"limit_8192_plus_one", sized(8193, 8192)},
    {"limit_16384_exactly", sized(16384, 16384)},
    {"limit_16384_plus_one", sized(16385, 16384)},
    {"crossing_inside_a_later_chunk", sized(9000, 8500)},
    {"nul_bytes_with_the_right_length",
     [](const TempDir& dir) {
         const std::string content("a\0b\0\0c\n\0", 8);
         pl904_test::write_file(dir.at("nul"), content);
         return ReadSetUp{dir.at("nul"), 80, {content, ""}};
     }},
    {"missing_file", [](const TempDir& dir) { return ReadSetUp{dir.at("absent"), 80, {}}; }},
    {"missing_directory_on_the_path",
     [](const TempDir& dir) { return ReadSetUp{dir.at("absent/below"), 80, {}}; }},
    // The last component is never followed, even to a readable target.
    {"final_symbolic_link",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("target"), "readable\n");
         pl904_test::make_symlink(dir.at("target"), dir.at("link"));
         return ReadSetUp{dir.at("link"), 80, {}};
     }},
    {"symbolic_link_before_the_last_component",
     [](const TempDir& dir) {
         pl904_test::make_dir(dir.at("real"));
         pl904_test::write_file(dir.at("real/f"), "inside");
         pl904_test::make_symlink(dir.at("real"), dir.at("alias"));
         return ReadSetUp{dir.at("alias/f"), 80, {"inside", ""}};
     }},
    // A directory opens, and its first read fails.
    {"directory",
     [](const TempDir& dir) {
         pl904_test::make_dir(dir.at("sub"));
         return ReadSetUp{dir.at("sub"), 80, {}};
     }},
    {"directory_with_limit_0", [](const TempDir& dir) { return ReadSetUp{dir.path(), 0, {}}; }},
    // /proc files report a size of 0; the reader must not trust it.
    {"kernel_file_reporting_size_zero",
     [](const TempDir&) {
         return ReadSetUp{"/proc/sys/kernel/ostype", 80, {pl904_test::read_file("/proc/sys/kernel/ostype"), ""}};
     }},
};

PL904_TEST_TABLE(Table, ReadSmallFile, kReadCases);

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

class TrimLineEnd : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimLineEnd, RemovesOnlyTrailingLineFeedsReturnsAndSpaces) {
    const TrimCase& c = GetParam();
    const std::string result = trim_line_end(c.text);
    EXPECT_EQ(result.size(), c.trimmed.size());
    EXPECT_TRUE(result == c.trimmed) << "got \"" << result << "\"";
}

const TrimCase kTrimLineEndCases[] = {
    {"carriage_return_line_feed", "abc\r\n", "abc"},
    {"mixed_run_of_five", "abc \n\r \n", "abc"},
    {"only_line_feeds", "\n\n\n", ""},
    {"only_spaces_and_returns", " \r \r", ""},
    {"empty", "", ""},
    {"tab_stops_trimming", "abc\t\n", "abc\t"},
    {"vertical_tab_stops_trimming", "abc\v\r\n", "abc\v"},
    {"form_feed_kept", "abc\f", "abc\f"},
    {"nul_stops_trimming", std::string("abc\0 \n", 6), std::string("abc\0", 4)},
    {"leading_and_inner_spaces_kept", "  a b  \n", "  a b"},
    {"leading_line_end_kept", "\r\n abc", "\r\n abc"},
    {"nothing_to_trim", "36f1c0e2", "36f1c0e2"},
};

PL904_TEST_TABLE(Table, TrimLineEnd, kTrimLineEndCases);

}  // namespace
