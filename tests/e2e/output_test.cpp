// The outcome line through a standard output that takes it in parts: a
// pipe of one page, stopped and continued while the program waits in its
// write, so that the write returns with only part of the line written.
// Whatever part that is, the line arrives whole, once, ending in its line
// feed. (SIGSTOP and SIGCONT reach the emulator and valgrind as they reach
// the program: the emulated write returns early the same way.)

#include <unistd.h>

#include <cstddef>
#include <string>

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

}  // namespace
}  // namespace e2e
