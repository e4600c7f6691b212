// Device facts with a substitute system property layer, and the reading of
// the uptime text.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_table.hpp"
#include "common/values.hpp"
#include "device/device_facts.hpp"
#include "fake_platform/fake_system_property.hpp"
#include "support/test_support.hpp"

namespace {

using pl904_test::kAbcDigest;

// Reads the string by pointer and length, so a NUL inside the value would stay visible to the
// comparisons. The member must exist and be a string, because rapidjson asserts otherwise.
std::string string_member(const pl904::JsonDocument& document, const char* name) {
    const pl904::Json& value = document[name];
    return std::string(value.GetString(), value.GetStringLength());
}

// Runs the full add_device_facts on an empty object and keeps one member, so the model is tested
// through the same path that the program's callers use.
std::string model_for(const std::string& work_dir) {
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::add_device_facts(document, work_dir);
    return string_member(document, "model");
}

// `delivered` holds the raw bytes handed to the substitute property layer, with any terminator
// written out. It is not used when `set` is false.
struct ModelCase {
    const char* name;
    bool set;
    std::string delivered;
    std::string model;
};

class ModelProperty : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelProperty, IsTheValueUpToItsTerminatorAndAtMost91Bytes) {
    const ModelCase& c = GetParam();
    if (c.set) {
        pl904_test::set_property_value(c.delivered);
    } else {
        // Cleared explicitly, so that the unset case does not depend on a value set by an earlier
        // test.
        pl904_test::clear_property_value();
    }
    pl904_test::TempDir dir;
    const std::string model = model_for(dir.path());
    EXPECT_EQ(pl904_test::last_property_name(), "ro.product.model");
    // The sizes are compared on their own first: a lost trailing space or an extra NUL is hard to
    // see in the printed text but plain as a number.
    EXPECT_EQ(model.size(), c.model.size());
    EXPECT_TRUE(model == c.model) << "got \"" << model << "\"";
}

// Three bytes short of the 91-byte limit, so that three spaces fill it exactly. It must stay above
// the table, which copies it during static initialization.
const std::string k88Letters(88, 'M');

// Values with a NUL pass their length, since a plain literal would end at the first one: "Pixel
// 7\0" is 7 characters and the terminator, hence 8.
const ModelCase kModelPropertyCases[] = {
    {"unset", false, "", ""},
    {"set_empty", true, std::string(1, '\0'), ""},
    {"plain", true, std::string("Pixel 7\0", 8), "Pixel 7"},
    {"trailing_spaces_kept", true, std::string("Nexus 5   \0", 11), "Nexus 5   "},
    {"line_end_not_trimmed", true, std::string("X1\r\n\0", 5), "X1\r\n"},
    {"stops_at_first_nul", true, std::string("ab\0cd\0", 6), "ab"},
    // 91 bytes and nothing after them: the caller's zero-filled buffer
    // supplies the terminator.
    {"exactly_91_bytes_with_trailing_spaces", true, k88Letters + "   ", k88Letters + "   "},
    // A value filling the whole buffer is still cut at 91 bytes.
    {"whole_buffer_without_terminator", true, std::string(92, 'Z'), std::string(91, 'Z')},
};

PL904_TEST_TABLE(Table, ModelProperty, kModelPropertyCases);

TEST(AddDeviceFacts, AddsTheSixMembersInOrder) {
    pl904_test::set_property_value(std::string("Model A\0", 8));
    pl904_test::TempDir dir;
    pl904_test::write_file(dir.at(".deviceID"), "abc");

    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::add_device_facts(document, dir.path());

    // rapidjson iterates members in the order they were added, so this one comparison catches a
    // missing, extra or moved member.
    std::vector<std::string> names;
    for (const auto& member : document.GetObject()) {
        names.emplace_back(member.name.GetString(), member.name.GetStringLength());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"boot_id", "model", "mac", "uid", "uptime",
                                               "device_id_sha256"}));
    EXPECT_TRUE(document["boot_id"].IsString());
    EXPECT_TRUE(document["mac"].IsString());
    EXPECT_EQ(string_member(document, "model"), "Model A");
    // An assertion, since GetUint on a value of another type would abort the test program.
    ASSERT_TRUE(document["uid"].IsUint());
    EXPECT_EQ(document["uid"].GetUint(), static_cast<unsigned>(getuid()));
    EXPECT_TRUE(document["uptime"].IsDouble());
    EXPECT_EQ(string_member(document, "device_id_sha256"), kAbcDigest);
}

TEST(AddDeviceFacts, DeviceIdDigestIsEmptyWhenTheFileIsMissing) {
    pl904_test::TempDir dir;
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::add_device_facts(document, dir.path());
    EXPECT_EQ(string_member(document, "device_id_sha256"), "");
}

TEST(AddDeviceFacts, WorkDirWithFinalSlashStillFindsTheDeviceIdFile) {
    pl904_test::TempDir dir;
    pl904_test::write_file(dir.at(".deviceID"), "abc");
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::add_device_facts(document, dir.path() + "/");
    EXPECT_EQ(string_member(document, "device_id_sha256"), kAbcDigest);
}

struct UptimeCase {
    const char* name;
    std::string text;
    double seconds;
};

class ParseUptime : public testing::TestWithParam<UptimeCase> {};

TEST_P(ParseUptime, TakesTheLeadingNumber) {
    const UptimeCase& c = GetParam();
    // Compared exactly, with no tolerance: "3725.41" must parse to the same double as the literal
    // in the table.
    EXPECT_EQ(pl904::parse_uptime(c.text), c.seconds);
}

// Text without a leading number gives 0.0, the same result as a real "0", so the result alone
// cannot tell the two apart.
const UptimeCase kParseUptimeCases[] = {
    {"kernel_text", "12.5 3.0\n", 12.5},
    {"long_uptime", "3725.41 14000.98\n", 3725.41},
    {"zero", "0", 0.0},
    {"integer", "100 50\n", 100.0},
    {"not_a_number", "abc", 0.0},
    {"empty", "", 0.0},
    {"leading_white_space", " \t\n7.25 1.0\n", 7.25},
    {"stops_at_nul", std::string("4.5\0 9", 6), 4.5},
    {"nul_first", std::string("\0" "9.5", 4), 0.0},
};

PL904_TEST_TABLE(Table, ParseUptime, kParseUptimeCases);

}  // namespace
