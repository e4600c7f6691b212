// Memory running out: wherever it happens, the run ends with the failure
// line of the standard library's own message, never with a crash.

#include <signal.h>

#include <string>

#include "harness.hpp"

namespace e2e {
namespace {

class MemoryExhaustion : public E2eTest {};

// Scudo, Android's allocator from 11 on (14's and 15's roots here), ends
// the process itself, by SIGABRT with its report in the log, when it cannot
// allocate its own bookkeeping: a batch of free blocks (64 bytes on 32-bit
// ARM), which a free() that drains the thread's cache can need (its
// local_cache.h, createBatch and createGroup, whatever may_return_null
// says). No program prevents that; on a real kernel under an address space
// limit a limit or two meets it (the VMs of tests/vm; under qemu-user this
// test does not run).
bool allocator_ended_it(const RunResult& result) {
    if (result.exited || result.signal != SIGABRT) return false;
    for (const std::string& line : result.log) {
        if (line.find("Scudo ERROR: out of memory trying to allocate") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Near the lowest limit, whether Android's dynamic linker can reserve the
// address space of the program's libraries at all varies by a page from
// run to run on a real kernel (its randomised layout): then the linker refuses to start the program ("CANNOT LINK
// EXECUTABLE ...: couldn't reserve N bytes of address space for ..."), exit
// status 1, before any of its code runs. Seen on 15's 32-bit root on the
// ARMv7 kernel (tests/vm).
bool linker_could_not_start_it(const RunResult& result) {
    return result.exited && result.status == 1 && result.out.empty() &&
           result.err.compare(0, 22, "CANNOT LINK EXECUTABLE") == 0 &&
           result.err.find("bytes of address space for") != std::string::npos;
}

TEST_F(MemoryExhaustion, EndsWithTheFailureLineAtEveryLimit) {
    if (program_is_wrapped()) {
        GTEST_SKIP() << "an emulator or valgrind reserves address space of its own";
    }
    // Many entries with long names make the document and its text large.
    const std::string plugin = "/data/w/agent-plugin";
    make_dirs(plugin);
    for (int i = 0; i < 2000; ++i) {
        write_file(plugin + "/" + std::string(200, 'n') + std::to_string(i), "");
    }
    RunOptions generous;
    generous.address_space_limit = 256ul << 20;
    const RunResult probe = run_profile("/data/w", "SN", generous);
    if (!probe.exited || probe.status != 0) {
        // A sanitizer build reserves far more address space than that.
        GTEST_SKIP() << "the program does not run within " << (generous.address_space_limit >> 20)
                     << " MiB of address space";
    }
    // Below some limit the program cannot even start, or cannot set up the
    // runtime's reserve for raising a failure: find the lowest limit at
    // which a refused command line still ends with its failure line.
    unsigned long lowest = 0;
    for (unsigned long limit = 2ul << 20; limit <= 24ul << 20; limit += 64ul << 10) {
        RunOptions options;
        options.address_space_limit = limit;
        const RunResult refused = run_program({}, options);
        if (refused.exited && refused.status == 1 &&
            refused.err == "HANDOFF_PREPARE_FAILED=this binary is inventory-only\n") {
            lowest = limit;
            break;
        }
    }
    ASSERT_NE(lowest, 0u);
    int failed_for_memory = 0;
    for (unsigned long limit = lowest; limit <= 24ul << 20; limit += 64ul << 10) {
        SCOPED_TRACE(limit);
        RunOptions options;
        options.address_space_limit = limit;
        const RunResult result = run_profile("/data/w", "SN", options);
        if (allocator_ended_it(result) || linker_could_not_start_it(result)) continue;
        ASSERT_FALSE(result.timed_out) << "the run did not finish: " << result.where_stuck;
        ASSERT_TRUE(result.exited) << "killed by signal " << result.signal << ": " << result.err;
        if (result.status == 1) {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "HANDOFF_PREPARE_FAILED=std::bad_alloc\n");
            ++failed_for_memory;
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out.compare(0, 19, "PL904_PROFILE_JSON="), 0);
        }
    }
    EXPECT_GT(failed_for_memory, 0);
}

}  // namespace
}  // namespace e2e
