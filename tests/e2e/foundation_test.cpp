// Command line, work directory rule and the outcome lines.

#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

class CommandLine : public E2eTest {};

TEST_F(CommandLine, EveryOtherFormIsRefused) {
    make_dir("/data/w");
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--profile"},
        {"--profile", "/data/w"},
        {"--profile", "/data/w", "SN", "extra"},
        {"--profile=/data/w", "/data/w", "SN"},
        {"--PROFILE", "/data/w", "SN"},
        {"-profile", "/data/w", "SN"},
        {"--profilex", "/data/w", "SN"},
        {"--prof", "/data/w", "SN"},
        {"", "/data/w", "SN"},
        {"/data/w", "--profile", "SN"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expect_failure(run_program(args), "this binary is inventory-only");
    }
}

TEST_F(CommandLine, WorkDirectoryOutsideDataIsRefused) {
    for (const std::string work_dir :
         {"/sdcard/w", "/data", "/database/x", "data/x", "//data/x", "/Data/x", "", "/dat/",
          " /data/x", "/data\\x"}) {
        SCOPED_TRACE(work_dir);
        expect_failure(run_profile(work_dir), "profile outside data");
    }
}

TEST_F(CommandLine, ValidRunPrintsOneProfileLine) {
    make_dir("/data/w");
    rapidjson::Document profile;
    expect_success(run_profile("/data/w", "SN-42"), profile);
    EXPECT_STREQ(profile["schema"].GetString(), "pelr904-preparation-profile-v1");
    EXPECT_STREQ(profile["sn"].GetString(), "SN-42");
    EXPECT_STREQ(profile["work_dir"].GetString(), "/data/w");
}

TEST_F(CommandLine, EmptySerialNumberIsAccepted) {
    make_dir("/data/w");
    const RunResult result = run_profile("/data/w", "");
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_NE(json_text(result).find("\"sn\":\"\","), std::string::npos);
}

TEST_F(CommandLine, StdoutReaderGoneStillExitsZero) {
    make_dir("/data/w");
    RunOptions options;
    options.stdout_reader_gone = true;
    const RunResult result = run_profile("/data/w", "SN", options);
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace e2e
