// Parsing of /proc/<pid>/stat and the "Uid:" line of /proc/<pid>/status,
// and the record read from the live /proc.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/stream_uids.hpp"
#include "common/test_table.hpp"
#include "process/process_record.hpp"

namespace {

using pl904::parse_stat_text;
using pl904::parse_status_uids;

constexpr std::uint64_t kMax64 = 18446744073709551615ull;

// A stat line with the given command name and the words after the ")".
std::string stat_line(const std::string& command, const std::vector<std::string>& words) {
    std::string text = "4321 (" + command + ")";
    for (const std::string& word : words) {
        text += " " + word;
    }
    return text + "\n";
}

// The kernel's words after the command name, fields 3 to 24; field 22
// (word 20) is 987654.
std::vector<std::string> kernel_words() {
    return {"S", "4300", "4321", "4321", "34816", "4321", "4194560", "1234", "5678", "0", "0",
            "10", "5", "0", "0", "20", "0", "1", "0", "987654", "12345678", "900"};
}

std::vector<std::string> first_words(std::size_t count) {
    std::vector<std::string> words = kernel_words();
    words.resize(count);
    return words;
}

// A stat line whose fields after ") " are separated by `separator` alone.
std::string joined_stat_line(const std::string& separator) {
    std::string text = "4321 (bash) ";
    const std::vector<std::string> words = kernel_words();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += separator;
        text += words[i];
    }
    return text;
}

// The kernel's words from field 5 on, space-separated.
std::string tail_words() {
    const std::vector<std::string> words = kernel_words();
    std::string text;
    for (std::size_t i = 2; i < words.size(); ++i) text += words[i] + " ";
    return text;
}

std::vector<std::string> with_word(std::size_t index, const std::string& value) {
    std::vector<std::string> words = kernel_words();
    words[index] = value;
    return words;
}

struct StatCase {
    const char* name;
    std::string text;
    bool complete;
    char state;
    std::int32_t ppid;
    std::uint64_t startticks;
};

class ParseStatText : public testing::TestWithParam<StatCase> {};

TEST_P(ParseStatText, TakesStatePpidAndStartTicksAfterTheLastParenthesis) {
    const StatCase& c = GetParam();
    alarm(10);
    const pl904::StatFields fields = parse_stat_text(c.text);
    alarm(0);
    EXPECT_EQ(fields.complete, c.complete);
    EXPECT_EQ(fields.state, c.state);
    EXPECT_EQ(fields.ppid, c.ppid);
    EXPECT_EQ(fields.startticks, c.startticks);
}

const StatCase kParseStatTextCases[] = {
    {"normal_line", stat_line("bash", kernel_words()), true, 'S', 4300, 987654},
    {"name_with_spaces_and_parentheses", stat_line("a) b (c", kernel_words()), true, 'S', 4300,
     987654},
    {"name_looking_like_fields",
     stat_line("x) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21", kernel_words()), true,
     'S', 4300, 987654},
    {"no_closing_parenthesis",
     "4321 (bash S 4300 4321 4321 34816 4321 4194560 "
     "1234 5678 0 0 10 5 0 0 20 0 1 0 987654 1 2\n",
     false, 0, 0, 0},
    {"exactly_19_words", stat_line("bash", first_words(19)), false, 0, 0, 0},
    {"exactly_20_words", stat_line("bash", first_words(20)), true, 'S', 4300, 987654},
    {"exactly_20_words_no_line_feed",
     "1 (init) R 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 "
     "20 0 1 0 42",
     true, 'R', 0, 42},
    {"twentieth_word_without_digits", stat_line("bash", with_word(19, "abc")), true, 'S', 4300, 0},
    {"twentieth_word_digits_then_letters", stat_line("bash", with_word(19, "77x")), true, 'S', 4300,
     77},
    {"startticks_largest_64_bit", stat_line("bash", with_word(19, "18446744073709551615")), true,
     'S', 4300, kMax64},
    {"startticks_beyond_64_bits", stat_line("bash", with_word(19, "99999999999999999999999")), true,
     'S', 4300, kMax64},
    {"ppid_digits_then_letters", stat_line("bash", with_word(1, "12abc")), true, 'S', 12, 987654},
    {"ppid_without_digits", stat_line("bash", with_word(1, "x")), true, 'S', 0, 987654},
    {"ppid_with_sign", stat_line("bash", with_word(1, "+7")), true, 'S', 7, 987654},
    // Base 10 here too: a leading zero is no octal.
    {"ppid_leading_zero_is_decimal", stat_line("bash", with_word(1, "010")), true, 'S', 10,
     987654},
    {"ppid_negative", stat_line("bash", with_word(1, "-5")), true, 'S', -5, 987654},
    // Beyond the int range the value is clamped, never overflowed.
    {"ppid_beyond_int", stat_line("bash", with_word(1, "99999999999")), true, 'S', 2147483647,
     987654},
    {"ppid_below_int", stat_line("bash", with_word(1, "-99999999999")), true, 'S', -2147483647 - 1,
     987654},
    {"state_takes_first_byte", stat_line("bash", with_word(0, "R+")), true, 'R', 4300, 987654},
    {"runs_of_white_space", "9 (sh)  D\t 4300 \v1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 555\n", true, 'D',
     4300, 555},
    // Each white space byte alone separates the fields.
    {"tab_separated", joined_stat_line("\t"), true, 'S', 4300, 987654},
    {"line_feed_separated", joined_stat_line("\n"), true, 'S', 4300, 987654},
    {"vertical_tab_separated", joined_stat_line("\v"), true, 'S', 4300, 987654},
    {"form_feed_separated", joined_stat_line("\f"), true, 'S', 4300, 987654},
    {"carriage_return_separated", joined_stat_line("\r"), true, 'S', 4300, 987654},
    {"19_words_then_white_space", stat_line("bash", first_words(19)) + " \t\v\f\r\n", false, 0, 0,
     0},
    // The fields begin two bytes past the ")": the byte after it is
    // skipped whatever it is, and the next one begins the state word.
    {"byte_after_parenthesis_skipped", "4321 (bash)XR 4300 " + tail_words(), true, 'R', 4300,
     987654},
    {"second_byte_begins_the_state", "4321 (bash) ZR 4300 " + tail_words(), true, 'Z', 4300,
     987654},
    // Base 10, not taken from the text: a leading zero is no octal.
    {"startticks_leading_zero_is_decimal", stat_line("bash", with_word(19, "010")), true, 'S', 4300,
     10},
    {"startticks_hex_prefix_is_zero", stat_line("bash", with_word(19, "0x1f")), true, 'S', 4300, 0},
    {"parenthesis_is_last_byte", "4321 (bash)", false, 0, 0, 0},
    {"parenthesis_then_one_space", "4321 (bash) ", false, 0, 0, 0},
    {"empty_text", "", false, 0, 0, 0},
};

PL904_TEST_TABLE(Table, ParseStatText, kParseStatTextCases);

struct UidCase {
    const char* name;
    std::string text;
    std::uint32_t uid;
    std::uint32_t euid;
};

class ParseStatusUids : public testing::TestWithParam<UidCase> {};

TEST_P(ParseStatusUids, ReadsTheFirstUidLineAsStreamExtractionDoes) {
    const UidCase& c = GetParam();
    // A reader that loses its place in the text would go round for ever:
    // the alarm ends the test instead.
    alarm(10);
    const pl904::StatusUids uids = parse_status_uids(c.text);
    alarm(0);
    EXPECT_EQ(uids.uid, c.uid);
    EXPECT_EQ(uids.euid, c.euid);
}

const char kRealStatus[] =
    "Name:\tagent_host1\nUmask:\t0077\nState:\tS (sleeping)\nTgid:\t812\nNgid:\t0\n"
    "Pid:\t812\nPPid:\t1\nTracerPid:\t0\nUid:\t10057\t0\t10057\t10057\n"
    "Gid:\t10057\t10057\t10057\t10057\nFDSize:\t64\n";

const UidCase kParseStatusUidsCases[] = {
    {"kernel_status_text", kRealStatus, 10057, 0},
    {"tab_separated_1000", "Uid:\t1000\t1000\t1000\t1000\n", 1000, 1000},
    {"root_real_2000_effective", "Uid:\t0\t2000\t0\t0\n", 0, 2000},
    {"leading_space_not_taken", " Uid:\t5\t5\t5\t5\n", 999999, 999999},
    {"leading_space_line_then_real_line", " Uid:\t5\t5\nUid:\t7\t8\n", 7, 8},
    {"first_of_two_lines_counts", "Uid:\t1\t2\t1\t1\nUid:\t3\t4\t3\t3\n", 1, 2},
    {"single_number", "Uid:\t1234\nGid:\t5\t6\n", 1234, 999999},
    {"only_white_space", "Uid: \t \nGid:\t5\t6\n", 999999, 999999},
    {"nothing_after_name_at_end", "Name:\tx\nUid:", 999999, 999999},
    {"numbers_on_next_line_not_taken", "Uid:\n5\t6\n", 999999, 999999},
    // The first "Uid:" line counts, even when nothing follows its name.
    {"empty_uid_line_then_another", "Uid:\nUid:\t5\t6\n", 999999, 999999},
    {"non_digits_first", "Uid:\tabc\t5\n", 0, 999999},
    {"non_digits_second", "Uid:\t5\tabc\n", 5, 0},
    {"digits_then_letters", "Uid:\t12abc\t5\n", 12, 0},
    {"first_beyond_32_bits", "Uid:\t4294967296\t7\n", 4294967295u, 999999},
    {"first_exactly_2_to_the_64", "Uid:\t18446744073709551616\t7\n", 4294967295u, 999999},
    {"no_space_after_name", "Uid:1000 2000\n", 1000, 2000},
    {"last_line_without_line_feed", "Name:\tx\nUid:\t10\t20", 10, 20},
    {"lower_case_name_not_taken", "uid:\t1\t2\n", 999999, 999999},
    {"name_inside_line_not_taken", "XUid:\t1\t2\n", 999999, 999999},
    {"no_uid_line", "Name:\tx\nGid:\t1\t2\n", 999999, 999999},
    {"empty_text", "", 999999, 999999},
    // Each white space byte the stream skips, before either number.
    {"vertical_tab_form_feed_return", "Uid:\v3\f\r4\n", 3, 4},
    {"space_runs", "Uid:   3    4\n", 3, 4},
    // A sign is read as both C++ runtimes read one for an unsigned
    // number: a minus negates modulo 2^32.
    {"minus_one", "Uid:\t-1\t-2\n", 4294967295u, 4294967294u},
    {"plus_sign", "Uid:\t+7\t+0\n", 7, 0},
    {"minus_zero", "Uid:\t-0\t5\n", 0, 5},
    {"minus_largest", "Uid:\t-4294967295\t5\n", 1, 5},
    {"minus_beyond_32_bits", "Uid:\t-4294967296\t5\n", 4294967295u, 999999},
    {"sign_alone", "Uid:\t-\t5\n", 0, 999999},
    {"sign_then_space", "Uid:\t+ 5\t5\n", 0, 999999},
    {"two_signs", "Uid:\t-+5\n", 0, 999999},
    {"largest_32_bit", "Uid:\t4294967295\t4294967295\n", 4294967295u, 4294967295u},
    {"second_beyond_32_bits", "Uid:\t5\t99999999999999999999999\n", 5, 4294967295u},
    {"leading_zeros", "Uid:\t0000000000000000000042\t007\n", 42, 7},
    {"hex_prefix_is_zero_then_letters", "Uid:\t0x10\t5\n", 0, 0},
    {"decimal_point_ends_the_number", "Uid:\t1.5\t5\n", 1, 0},
    {"nul_byte_is_no_space", std::string("Uid:\t\0" "5\t6\n", 8), 0, 999999},
    {"nul_byte_ends_the_number", std::string("Uid:\t5\0" "6\n", 8), 5, 0},
    {"trailing_white_space_only", "Uid:\t5 \t\r\n", 5, 999999},
};

PL904_TEST_TABLE(Table, ParseStatusUids, kParseStatusUidsCases);

// The reader stands in for formatted stream extraction: on every row of the
// table, and on a sweep of short lines over the bytes that matter, it gives
// exactly what a std::istringstream of this C++ runtime gives.
TEST_P(ParseStatusUids, AgreesWithTheStreamOfThisRuntime) {
    const UidCase& c = GetParam();
    const pl904_test::StreamUids stream = pl904_test::stream_uids(c.text);
    const pl904::StatusUids uids = parse_status_uids(c.text);
    EXPECT_EQ(uids.uid, stream.uid);
    EXPECT_EQ(uids.euid, stream.euid);
}

TEST(ParseStatusUidsSweep, AgreesWithTheStreamOnEveryShortLine) {
    // Every line of up to four bytes from this alphabet, and longer ones
    // from a fixed pseudo-random sequence, after "Uid:".
    static const char kAlphabet[] = {'0', '1', '9', ' ', '\t', '\v', '\r', '+', '-', 'x', '\0', '.'};
    constexpr std::size_t kLetters = sizeof kAlphabet;
    std::vector<std::string> lines;
    for (std::size_t length = 0; length <= 4; ++length) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < length; ++i) count *= kLetters;
        for (std::size_t n = 0; n < count; ++n) {
            std::string line;
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= kLetters) {
                line += kAlphabet[rest % kLetters];
            }
            lines.push_back(line);
        }
    }
    std::uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        const std::size_t length = 5 + i % 24;
        for (std::size_t k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            line += kAlphabet[(state >> 16) % kLetters];
        }
        lines.push_back(line);
    }
    int mismatches = 0;
    for (const std::string& line : lines) {
        const std::string text = "Name:\tx\nUid:" + line + "\nGid:\t1\n";
        const pl904_test::StreamUids stream = pl904_test::stream_uids(text);
        const pl904::StatusUids uids = parse_status_uids(text);
        if (uids.uid != stream.uid || uids.euid != stream.euid) {
            if (++mismatches <= 10) {
                ADD_FAILURE() << testing::PrintToString(line) << ": reader " << uids.uid << " "
                              << uids.euid << ", stream " << stream.uid << " " << stream.euid;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ReadProcessRecord, OwnProcessGivesParentAndUserIds) {
    const pl904::ProcessRecord record =
        pl904::read_process_record(static_cast<std::int32_t>(getpid()));
    EXPECT_EQ(record.ppid, static_cast<std::int32_t>(getppid()));
    EXPECT_EQ(record.uid, static_cast<std::uint32_t>(getuid()));
    EXPECT_EQ(record.euid, static_cast<std::uint32_t>(geteuid()));
    char link[4096];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link);
    ASSERT_GT(n, 0);
    EXPECT_EQ(record.exe_path, std::string(link, static_cast<std::size_t>(n)));
    EXPECT_FALSE(record.cmdline.empty());
}

// Another live process: the test's parent (the test runner, waiting for
// it). Not the test's own process: under qemu-user its /proc/self/stat is
// the emulator's rendering, with a state of '0'; and no child is made
// (under qemu-arm a forked child, or a thread, can crash before it runs).
// The parent's PPid comes from its status file, a source of its own.
TEST(ReadProcessRecord, AnotherLiveProcessGivesItsStateParentAndStartTime) {
    const pid_t parent = getppid();
    const pl904::ProcessRecord record = pl904::read_process_record(static_cast<std::int32_t>(parent));
    std::ifstream status("/proc/" + std::to_string(parent) + "/status");
    std::string line;
    long ppid = -1;
    while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0) ppid = std::stol(line.substr(5));
    }
    EXPECT_NE(std::string("RSDT").find(record.state), std::string::npos)
        << "state " << static_cast<int>(record.state);
    EXPECT_NE(record.state, 0);
    EXPECT_EQ(record.ppid, ppid);
    EXPECT_GT(record.startticks, 0u);
}

TEST(ReadProcessRecord, ProcessThatDoesNotExistGivesPresetRecord) {
    // Above every possible pid_max.
    const pl904::ProcessRecord record = pl904::read_process_record(2147483647);
    EXPECT_EQ(record.startticks, 0u);
    EXPECT_EQ(record.ppid, 0);
    EXPECT_EQ(record.state, 0);
    EXPECT_EQ(record.uid, 999999u);
    EXPECT_EQ(record.euid, 999999u);
    EXPECT_EQ(record.exe_dev, 0u);
    EXPECT_EQ(record.exe_ino, 0u);
    EXPECT_EQ(record.exe_path, "");
    EXPECT_EQ(record.cmdline, "");
}

}  // namespace
