// The work directory rule and the paths derived from the work directory.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/path_context.hpp"
#include "common/test_table.hpp"
#include "support/test_support.hpp"

namespace {

struct RuleCase {
    const char* name;
    std::string work_dir;
    bool passes;
    std::string plugin_dir;  // checked only when the rule passes
};

class WorkDirRule : public testing::TestWithParam<RuleCase> {};

TEST_P(WorkDirRule, AcceptsOnlyTextsBeginningWithDataSlash) {
    const RuleCase& c = GetParam();
    if (c.passes) {
        pl904::set_path_context(c.work_dir);
        EXPECT_EQ(pl904::context_work_dir(), c.work_dir);
        EXPECT_EQ(pl904::context_plugin_dir(), c.plugin_dir);
        return;
    }
    EXPECT_EQ(pl904_test::failure_of([&] { pl904::set_path_context(c.work_dir); }),
              "profile outside data");
}

const RuleCase kWorkDirRuleCases[] = {
    {"data_prefix_itself", "/data/", true, "/data//agent-plugin"},
    {"plain_subdirectory", "/data/x", true, "/data/x/agent-plugin"},
    {"final_slash_kept", "/data/x/", true, "/data/x//agent-plugin"},
    {"nonexistent_directory", "/data/none/deeper", true, "/data/none/deeper/agent-plugin"},
    {"dot_segments_not_resolved", "/data/../etc", true, "/data/../etc/agent-plugin"},
    {"data_without_slash", "/data", false, ""},
    {"database_sibling", "/database/x", false, ""},
    {"relative", "data/x", false, ""},
    {"double_leading_slash", "//data/x", false, ""},
    {"capital_letter", "/Data/x", false, ""},
    {"empty", "", false, ""},
    {"sdcard", "/sdcard/agent", false, ""},
    {"leading_space", " /data/x", false, ""},
};

PL904_TEST_TABLE(Table, WorkDirRule, kWorkDirRuleCases);

TEST(SystemPath, AbsolutePathIsReturnedUnchanged) {
    EXPECT_EQ(pl904::system_path("/proc/uptime"), "/proc/uptime");
    EXPECT_EQ(pl904::system_path("/data/"), "/data/");
}

}  // namespace
