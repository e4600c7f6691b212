// The acceptance test of the writer search and the search from this test
// process, whose ancestors hold no accepted executable.

#include <gtest/gtest.h>

#include <string>

#include "process/writer.hpp"
#include "support/test_support.hpp"

namespace {

struct AcceptCase {
    const char* name;
    std::string exe_path;
    std::string work_dir;
    bool accepted;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class IsAcceptedWriter : public testing::TestWithParam<AcceptCase> {};

TEST_P(IsAcceptedWriter, NeedsThePlaceBelowTheWorkDirAndAnExactName) {
    const AcceptCase& c = GetParam();
    EXPECT_EQ(pl904::is_accepted_writer(c.exe_path, c.work_dir), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsAcceptedWriter,
    testing::Values(
        AcceptCase{"host_name_in_work_dir", "/data/a/agent_host1", "/data/a", true},
        AcceptCase{"run_name_in_work_dir", "/data/a/agent_run2", "/data/a", true},
        AcceptCase{"bin_name_in_work_dir", "/data/a/agent.bin", "/data/a", true},
        AcceptCase{"host_name_in_subdirectory", "/data/a/bin/agent_host1", "/data/a", true},
        AcceptCase{"run_name_deep_below", "/data/a/x/y/z/agent_run2", "/data/a", true},
        AcceptCase{"bin_name_in_subdirectory", "/data/a/lib/agent.bin", "/data/a", true},
        AcceptCase{"upper_case_name", "/data/a/Agent_host1", "/data/a", false},
        AcceptCase{"upper_case_extension", "/data/a/agent.BIN", "/data/a", false},
        AcceptCase{"upper_case_work_dir_spelling", "/data/A/agent_host1", "/data/a", false},
        AcceptCase{"one_byte_more", "/data/a/agent_host12", "/data/a", false},
        AcceptCase{"one_byte_less", "/data/a/agent_host", "/data/a", false},
        AcceptCase{"one_byte_less_bin", "/data/a/agent.bi", "/data/a", false},
        AcceptCase{"prefix_byte_more", "/data/a/xagent.bin", "/data/a", false},
        AcceptCase{"deleted_suffix", "/data/a/agent_host1 (deleted)", "/data/a", false},
        AcceptCase{"other_name", "/data/a/sh", "/data/a", false},
        AcceptCase{"name_as_directory", "/data/a/agent_host1/sh", "/data/a", false},
        AcceptCase{"sibling_directory", "/data/ab/agent_host1", "/data/a", false},
        AcceptCase{"work_dir_itself_as_name", "/data/agent.bin", "/data/agent.bin", false},
        AcceptCase{"work_dir_with_final_slash", "/data/a/agent_host1", "/data/a/", false},
        AcceptCase{"work_dir_with_final_slash_deeper", "/data/a/b/agent_host1", "/data/a/",
                   false},
        AcceptCase{"empty_path", "", "/data/a", false},
        AcceptCase{"outside_work_dir", "/system/bin/agent_host1", "/data/a", false},
        AcceptCase{"relative_path", "data/a/agent_host1", "/data/a", false},
        AcceptCase{"unresolved_dot_segment", "/data/b/../a/agent_host1", "/data/a", false}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

TEST(FindWriter, AncestorsOutsideTheWorkDirGivePresetSearch) {
    pl904_test::TempDir dir;
    const pl904::WriterSearch found = pl904::find_writer(dir.path());
    EXPECT_EQ(found.pid, 0);
    EXPECT_EQ(found.record.uid, 999999u);
    EXPECT_EQ(found.record.euid, 999999u);
    EXPECT_EQ(found.record.exe_path, "");
    EXPECT_EQ(found.record.startticks, 0u);
}

}  // namespace
