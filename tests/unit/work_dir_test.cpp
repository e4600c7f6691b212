// The work directory rule and the paths derived from the work directory.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/work_dir.hpp"
#include "support/test_support.hpp"

namespace {

struct RuleCase {
    const char* name;
    std::string work_dir;
    bool passes;
    std::string plugin_dir;  // checked only when the rule passes
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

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

INSTANTIATE_TEST_SUITE_P(
    Table, WorkDirRule,
    testing::Values(
        RuleCase{"data_prefix_itself", "/data/", true, "/data//agent-plugin"},
        RuleCase{"plain_subdirectory", "/data/x", true, "/data/x/agent-plugin"},
        RuleCase{"final_slash_kept", "/data/x/", true, "/data/x//agent-plugin"},
        RuleCase{"nonexistent_directory", "/data/none/deeper", true,
                 "/data/none/deeper/agent-plugin"},
        RuleCase{"dot_segments_not_resolved", "/data/../etc", true, "/data/../etc/agent-plugin"},
        RuleCase{"data_without_slash", "/data", false, ""},
        RuleCase{"database_sibling", "/database/x", false, ""},
        RuleCase{"relative", "data/x", false, ""},
        RuleCase{"double_leading_slash", "//data/x", false, ""},
        RuleCase{"capital_letter", "/Data/x", false, ""},
        RuleCase{"empty", "", false, ""},
        RuleCase{"sdcard", "/sdcard/agent", false, ""},
        RuleCase{"leading_space", " /data/x", false, ""}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(SystemPath, AbsolutePathIsReturnedUnchanged) {
    EXPECT_EQ(pl904::system_path("/proc/uptime"), "/proc/uptime");
    EXPECT_EQ(pl904::system_path("/data/"), "/data/");
}

}  // namespace
