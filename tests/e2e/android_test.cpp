// What only Android's own C library and dynamic linker show, with the
// device programs run on them under the emulator (the android44.*,
// android51.*, android10.*, android14.*, android15.* copies of the suite,
// their -arm64 ones and android14-gwp-asan.*, android15-gwp-asan.*): the
// product model read from the system
// property area, and the dynamic linker's view of the program as linked
// and as mended. Every other case of the suite also runs there, with
// standard error checked empty on success and holding exactly the one line
// on failure.

#include <sys/mount.h>

#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

// A property area over the runtime's default one, made by the release's own
// property code (the root's pl904-make-property-area, run as the program
// is: under the emulator, or natively on a real kernel), for as long as the
// object lives.
class PropertyArea {
public:
    explicit PropertyArea(const std::vector<std::string>& properties) {
        std::vector<std::string> command =
            root_program_command(android_root() + "/system/bin/pl904-make-property-area");
        command.push_back(file_);
        command.insert(command.end(), properties.begin(), properties.end());
        if (run_command(command) != 0) throw std::runtime_error("pl904-make-property-area failed");
        const std::string target = android_root() + "/dev/__properties__";
        if (mount(file_.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error("cannot bind-mount over " + target);
        }
        target_ = target;
    }
    ~PropertyArea() {
        if (!target_.empty()) umount2(target_.c_str(), MNT_DETACH);
    }
    PropertyArea(const PropertyArea&) = delete;
    PropertyArea& operator=(const PropertyArea&) = delete;

private:
    const std::string file_ = harness_dir() + "/fx/properties";
    std::string target_;
};

class AndroidRuntime : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (android_root().empty()) {
            GTEST_SKIP() << "the program runs on Android's own runtime only in the android* copies "
                            "of the suite (off Android the model is empty: "
                            "DeviceFacts.ModelIsEmptyWithoutAndroidProperties)";
        }
        make_dir("/data/w");
    }
};

TEST_F(AndroidRuntime, ModelIsReadFromThePropertyArea) {
    const std::string longest(91, 'm');  // PROP_VALUE_MAX less its terminating NUL
    const struct {
        std::string property;  // NAME=VALUE for the area
        std::string written;   // the model member's JSON text
    } cases[] = {
        {"ro.product.model=Nexus 5", "\"Nexus 5\""},
        {"ro.product.model=A \"b\" \\c\t", "\"A \\\"b\\\" \\\\c\\t\""},
        {"ro.product.model=" + longest, "\"" + longest + "\""},
        {"ro.product.model=", "\"\""},
        {"ro.product.name=hammerhead", "\"\""},  // another property only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        const PropertyArea area({"ro.build.version.sdk=19", c.property});
        for (const int uid : {-1, kOtherUid}) {
            RunOptions options;
            options.uid = uid;
            options.gid = uid;
            const RunResult result = run_profile("/data/w", "SN", options);
            rapidjson::Document profile;
            expect_success(result, profile);
            EXPECT_EQ(top_member_text(json_text(result), "model"), c.written) << "uid " << uid;
        }
    }
}

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST_F(AndroidRuntime, OnlyTheMendedProgramLeavesStandardErrorToTheOutcome) {
    expect_failure(run_program({}), "this binary is inventory-only");

    // The linker's output before the mend: Android 5.x's linker warns on
    // standard error about what it does not know in the dynamic section,
    // 4.4's says nothing, and 10's, 14's and 15's know every entry. (5.1, without
    // a log daemon here, also writes each warning itself as a line ending
    // in a NUL byte: only the WARNING lines are compared.)
    RunOptions options;
    options.command = unmended_command();
    const RunResult unmended = run_program({}, options);
    EXPECT_TRUE(unmended.exited && unmended.status == 1);
    EXPECT_EQ(unmended.out, "");
    const std::vector<std::string> lines = lines_of(unmended.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "HANDOFF_PREPARE_FAILED=this binary is inventory-only");
    std::vector<std::string> warned;
    for (const std::string& line : lines) {
        if (line.compare(0, 17, "WARNING: linker: ") == 0) warned.push_back(line.substr(17));
    }
    if (android_release() != "5.1") {
        EXPECT_EQ(lines.size(), 1u) << unmended.err;
        return;
    }
    const std::string entry = unmended_command().back() + ": unused DT entry: type ";
    const std::vector<std::string> expected = {
        "Unsupported flags DT_FLAGS_1=0x8000001",  // DF_1_PIE
        entry + "0x6ffffef5 arg ",                 // DT_GNU_HASH
        entry + "0x6ffffffe arg ",                 // DT_VERNEED
        entry + "0x6fffffff arg ",                 // DT_VERNEEDNUM
    };
    ASSERT_EQ(warned.size(), expected.size()) << unmended.err;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(warned[i].substr(0, expected[i].size()), expected[i]);
    }
}

}  // namespace
}  // namespace e2e
