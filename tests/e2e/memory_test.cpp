// Memory running out: wherever it happens, the run ends with the failure
// line of the standard library's own message, never with a crash.

#include <signal.h>

#include <cstdio>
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
// limit about 8 of the case's limits meet it on 15's 32-bit root (the VMs
// of tests/vm; under qemu-user this test does not run). LLVM 16's Scudo
// (14's root) also ends it when, setting itself up at the first
// allocation, it cannot map its allocation ring buffer (772 KiB on 32-bit
// ARM, a map it does not let fail: combined.h, initRingBuffer): "internal
// map failure (NO MEMORY) requesting 772KB". That band lies just below the
// lowest limit, but the layout varies and about one sweep in 20 meets it a
// limit above.
bool allocator_ended_it(const RunResult& result) {
    if (result.exited || result.signal != SIGABRT) return false;
    for (const std::string& line : result.log) {
        for (const std::string report : {"scudo: Scudo ERROR: out of memory trying to allocate ",
                                         "scudo: Scudo ERROR: internal map failure (NO MEMORY) "
                                         "requesting "}) {
            if (line.compare(0, report.size(), report) == 0) return true;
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

// GWP-ASan (14's and 15's C library) picks one process in 128 (a random
// byte, modulo 128) and reserves its guarded pool while the C library
// starts, before any code of the program runs; where the limit leaves no
// room for that, it ends the process by abort() with its message only in
// the abort message a crash report would show: nothing on standard error,
// nothing in the log. Seen on 15's 32-bit root in every such process at the
// limits up to about 300 KiB above the lowest, and so in 2 of 80 runs of
// this case with the default sampling. The harness cannot tell that
// end from a silent abort of the program's own, so these runs turn the
// sampling off, by the variable the C library reads for it (releases
// without GWP-ASan ignore it).
//
// A run ends within half a second on the VMs' emulated CPUs (0.45 s the
// slowest of thousands in a VM that ran nothing else). After or beside
// other work in the VM the emulation itself now and then holds a run up
// longer: such runs, stopped and looked at after 10 s, were each making
// progress (in memcpy, the dynamic linker, the digest, the line written and
// waiting for a harness itself too slow to read it) and three times had not
// even left the harness's own fork, before any code of the program ran. So
// each run has the harness's minute (the harness does not count time in
// which the machine stood still), and one that does not finish in it is run
// again at the same limit, its place printed: the case fails when the
// second run does not finish either, as a hang of the program's would not.
RunOptions limited(unsigned long limit) {
    RunOptions options;
    options.address_space_limit = limit;
    options.environment = {"GWP_ASAN_PROCESS_SAMPLING=0"};
    return options;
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
    const RunResult probe = run_profile("/data/w", "SN", limited(256ul << 20));
    if (!probe.exited || probe.status != 0) {
        // A sanitizer build reserves far more address space than that.
        GTEST_SKIP() << "the program does not run within 256 MiB of address space";
    }
    // Below some limit the program cannot even start, or cannot set up the
    // runtime's reserve for raising a failure: find the lowest limit at
    // which a refused command line still ends with its failure line.
    unsigned long lowest = 0;
    for (unsigned long limit = 2ul << 20; limit <= 24ul << 20; limit += 64ul << 10) {
        const RunResult refused = run_program({}, limited(limit));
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
        RunResult result = run_profile("/data/w", "SN", limited(limit));
        if (result.timed_out) {
            std::printf("the run at a limit of %lu bytes did not finish, and runs again: %s\n",
                        limit, result.where_stuck.c_str());
            result = run_profile("/data/w", "SN", limited(limit));
        }
        if (allocator_ended_it(result) || linker_could_not_start_it(result)) continue;
        ASSERT_FALSE(result.timed_out)
            << "the run did not finish, twice; the second: " << result.where_stuck
            << "\nit had written " << result.out.size()
            << " bytes on standard output; on standard error: " << result.err;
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
