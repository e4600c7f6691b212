// The acceptance test of the writer search, and a search whose only
// ancestor is this test program.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/own_pid_namespace.hpp"
#include "common/test_table.hpp"
#include "process/writer.hpp"
#include "support/test_support.hpp"

namespace {

struct AcceptCase {
    const char* name;
    std::string exe_path;
    std::string work_dir;
    bool accepted;
};

class IsAcceptedWriter : public testing::TestWithParam<AcceptCase> {};

TEST_P(IsAcceptedWriter, NeedsThePlaceBelowTheWorkDirAndAnExactName) {
    const AcceptCase& c = GetParam();
    EXPECT_EQ(pl904::is_accepted_writer(c.exe_path, c.work_dir), c.accepted);
}

const AcceptCase kIsAcceptedWriterCases[] = {
    {"host_name_in_work_dir", "/data/a/agent_host1", "/data/a", true},
    {"run_name_in_work_dir", "/data/a/agent_run2", "/data/a", true},
    {"bin_name_in_work_dir", "/data/a/agent.bin", "/data/a", true},
    {"host_name_in_subdirectory", "/data/a/bin/agent_host1", "/data/a", true},
    {"run_name_deep_below", "/data/a/x/y/z/agent_run2", "/data/a", true},
    {"bin_name_in_subdirectory", "/data/a/lib/agent.bin", "/data/a", true},
    {"upper_case_name", "/data/a/Agent_host1", "/data/a", false},
    {"upper_case_extension", "/data/a/agent.BIN", "/data/a", false},
    {"upper_case_work_dir_spelling", "/data/A/agent_host1", "/data/a", false},
    {"one_byte_more", "/data/a/agent_host12", "/data/a", false},
    {"one_byte_less", "/data/a/agent_host", "/data/a", false},
    {"one_byte_less_bin", "/data/a/agent.bi", "/data/a", false},
    {"prefix_byte_more", "/data/a/xagent.bin", "/data/a", false},
    {"deleted_suffix", "/data/a/agent_host1 (deleted)", "/data/a", false},
    {"other_name", "/data/a/sh", "/data/a", false},
    {"name_as_directory", "/data/a/agent_host1/sh", "/data/a", false},
    {"sibling_directory", "/data/ab/agent_host1", "/data/a", false},
    {"work_dir_itself_as_name", "/data/agent.bin", "/data/agent.bin", false},
    {"work_dir_with_final_slash", "/data/a/agent_host1", "/data/a/", false},
    {"work_dir_with_final_slash_deeper", "/data/a/b/agent_host1", "/data/a/", false},
    {"empty_path", "", "/data/a", false},
    {"outside_work_dir", "/system/bin/agent_host1", "/data/a", false},
    {"relative_path", "data/a/agent_host1", "/data/a", false},
    {"unresolved_dot_segment", "/data/b/../a/agent_host1", "/data/a", false},
};

PL904_TEST_TABLE(Table, IsAcceptedWriter, kIsAcceptedWriterCases);

TEST(FindWriter, AncestorsOutsideTheWorkDirGivePresetSearch) {
    pl904_test::TempDir dir;
    // The search runs in the namespace's process; it writes what it found,
    // one field to a line, into this file.
    const std::string report_path = dir.at("report");
    const int outcome = pl904_test::run_in_own_pid_namespace([&dir, &report_path] {
        std::string report;
        try {
            const pl904::WriterSearch found = pl904::find_writer(dir.path());
            report = "pid " + std::to_string(found.pid) + "\nuid " +
                     std::to_string(found.record.uid) + "\neuid " +
                     std::to_string(found.record.euid) + "\nexe_path " +
                     found.record.exe_path + "\nstartticks " +
                     std::to_string(found.record.startticks) + "\nexe_sha256 " +
                     found.exe_sha256 + "\n";
        } catch (const std::exception& failure) {
            report = std::string("failure ") + failure.what() + "\n";
        }
        pl904_test::write_file(report_path, report);
        return 0;
    });
    if (outcome == pl904_test::kNoNamespace) GTEST_SKIP() << "a PID namespace needs root";
    ASSERT_EQ(outcome, 0);
    EXPECT_EQ(pl904_test::read_file(report_path),
              "pid 0\nuid 999999\neuid 999999\nexe_path \nstartticks 0\nexe_sha256 \n");
}

}  // namespace
