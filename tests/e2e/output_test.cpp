// The outcome line through standard outputs that do not simply take it:
// - a pipe of one page, stopped and continued while the program waits in
//   its write, so that the write returns with only part of the line
//   written: whatever part that is, the line arrives whole, once, ending in
//   its line feed (SIGSTOP and SIGCONT reach the emulator and valgrind as
//   they reach the program: the emulated write returns early the same way);
// - a socket that keeps records: the line is one record, and no empty
//   record follows it;
// - a file whose writes fail with EINTR or take nothing (a file system the
//   test serves): an interrupted write is made again, a write that took
//   nothing ends the writing, and the run ends with status 0 either way.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "common/test_table.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

struct PipeCase {
    const char* name;
    // Bytes the pipe already holds, and the length of the line, both for a
    // pipe of `capacity` bytes.
    std::size_t (*held)(std::size_t capacity);
    std::size_t (*line_length)(std::size_t capacity);
};

class StdoutPipe : public E2eTest, public testing::WithParamInterface<PipeCase> {};

// The success line of the empty work directory with a serial number of
// `size` letters.
RunResult run_with_sn(std::size_t size, const RunOptions& options = {}) {
    return run_profile("/data/w", std::string(size, 's'), options);
}

TEST_P(StdoutPipe, LineArrivesWholeWhenTheWriteReturnsWithPartOfIt) {
    const PipeCase& c = GetParam();
    make_dir("/data/w");
    const std::size_t capacity = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The line's length without a serial number; each letter of it adds one.
    const std::size_t base = run_with_sn(0).out.size();
    const std::size_t length = c.line_length(capacity);
    ASSERT_GT(length, base);
    const RunResult reference = run_with_sn(length - base);
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(reference, profile));
    ASSERT_EQ(reference.out.size(), length);

    RunOptions options;
    options.stdout_pipe_size = static_cast<int>(capacity);
    options.stdout_already_held = std::string(c.held(capacity), 'h');
    options.stop_in_write = true;
    const RunResult result = run_with_sn(length - base, options);
    ASSERT_FALSE(result.timed_out) << "the program never waited in its write";
    EXPECT_TRUE(result.stopped_in_write);
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.size(), options.stdout_already_held.size() + length);
    EXPECT_TRUE(result.out == options.stdout_already_held + reference.out)
        << "the line did not arrive whole and once";
}

const PipeCase kStdoutPipeCases[] = {
    // Stopped with one page written, three more and some to go.
    {"line_longer_than_the_pipe", [](std::size_t) -> std::size_t { return 0; },
     [](std::size_t capacity) { return 3 * capacity + 100; }},
    // The one byte of room taken: the write returns 1.
    {"pipe_holding_all_but_one_byte", [](std::size_t capacity) { return capacity - 1; },
     [](std::size_t capacity) { return capacity + 1; }},
    // A page written, one byte left for the next write.
    {"line_of_pipe_size_plus_one", [](std::size_t) -> std::size_t { return 0; },
     [](std::size_t capacity) { return capacity + 1; }},
};

PL904_TEST_TABLE(Table, StdoutPipe, kStdoutPipeCases);

struct SocketCase {
    const char* name;
    int type;
    std::size_t sn_length;
};

class StdoutSocket : public E2eTest, public testing::WithParamInterface<SocketCase> {};

TEST_P(StdoutSocket, LineIsExactlyOneRecord) {
    const SocketCase& c = GetParam();
    make_dir("/data/w");
    const RunResult reference = run_with_sn(c.sn_length);
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(reference, profile));

    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, ends), 0);
    RunOptions options;
    options.stdout_fd = ends[1];
    const RunResult result = run_with_sn(c.sn_length, options);
    // The test still holds the writing end: a queue with no record left
    // reads EAGAIN, and an empty record reads 0.
    std::vector<std::string> records;
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = recv(ends[0], buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0) {
        records.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    const int end_of_queue = errno;
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(end_of_queue, EAGAIN);
    ASSERT_FALSE(result.timed_out) << "the run did not finish";
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(records.size(), 1u) << "records of " << records.size() << " sizes, the last "
                                  << (records.empty() ? 0 : records.back().size()) << " bytes";
    EXPECT_TRUE(records[0] == reference.out) << "the record is not the line";
}

const SocketCase kStdoutSocketCases[] = {
    {"seqpacket", SOCK_SEQPACKET, 3},
    {"seqpacket_line_over_12_kib", SOCK_SEQPACKET, 3 * 4096},
    {"datagram", SOCK_DGRAM, 3},
};

PL904_TEST_TABLE(Table, StdoutSocket, kStdoutSocketCases);

struct AnswerCase {
    const char* name;
    // The answers to the first write requests, and to every later one.
    std::vector<WriteAnswer> first;
    WriteAnswer then;
    std::size_t writes;  // the requests the program makes
    bool line_taken;
};

class StdoutAnswers : public E2eTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(StdoutAnswers, InterruptedWriteIsMadeAgainAndNoneFollowsOneThatTookNothing) {
    const AnswerCase& c = GetParam();
    make_dir("/data/w");
    const RunResult reference = run_profile("/data/w");
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(reference, profile));

    ServedFile file(c.first, c.then);
    if (file.fd < 0) GTEST_SKIP() << file.unavailable;
    RunOptions options;
    options.stdout_fd = file.fd;
    options.timeout_seconds = 30;
    const RunResult result = run_profile("/data/w", "SN1", options);
    ASSERT_FALSE(result.timed_out) << "the program did not end, after " << file.write_count()
                                   << " write requests";
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(file.write_count(), c.writes);
    for (const std::string& offered : file.offered()) {
        EXPECT_TRUE(offered == reference.out)
            << "a write of " << offered.size() << " bytes, not of the whole line";
    }
    EXPECT_TRUE(file.taken() == (c.line_taken ? reference.out : std::string()))
        << file.taken().size() << " bytes taken";
}

constexpr WriteAnswer kInterrupted = WriteAnswer::kInterrupted;

const AnswerCase kStdoutAnswersCases[] = {
    {"interrupted_once", {kInterrupted}, WriteAnswer::kTakeAll, 2, true},
    {"interrupted_three_times", {kInterrupted, kInterrupted, kInterrupted}, WriteAnswer::kTakeAll,
     4, true},
    {"nothing_taken", {}, WriteAnswer::kTakeNothing, 1, false},
    {"interrupted_then_nothing_taken", {kInterrupted}, WriteAnswer::kTakeNothing, 2, false},
};

PL904_TEST_TABLE(Table, StdoutAnswers, kStdoutAnswersCases);

}  // namespace
}  // namespace e2e
