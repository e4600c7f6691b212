// Serialization of the profile document: escapes, numbers, member order and
// the refusal of values the writer cannot represent.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "common/json_escape.hpp"
#include "common/test_table.hpp"
#include "support/test_support.hpp"

namespace {

using pl904::Json;
using pl904::json_string;
using pl904::serialize_json;

std::string serialized_string(const std::string& bytes) {
    pl904::JsonDocument document;
    return serialize_json(json_string(bytes, document.GetAllocator()));
}

struct EscapeCase {
    const char* name;
    std::string bytes;
    std::string written;  // without the enclosing quotes
};

class StringEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscape, WritesTheBytesAsTheEscapeTableSays) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(serialized_string(c.bytes), "\"" + c.written + "\"");
}

const EscapeCase kStringEscapeCases[] = {
    {"empty", "", ""},
    {"quote", "\"", "\\\""},
    {"backslash", "\\", "\\\\"},
    {"backspace", "\b", "\\b"},
    {"tab", "\t", "\\t"},
    {"line_feed", "\n", "\\n"},
    {"form_feed", "\f", "\\f"},
    {"carriage_return", "\r", "\\r"},
    {"byte_01", "\x01", "\\u0001"},
    {"vertical_tab", "\v", "\\u000B"},
    {"escape_1b_upper_case", "\x1b", "\\u001B"},
    {"byte_1f_upper_case", "\x1f", "\\u001F"},
    {"nul_then_text_continues", std::string("a\0b", 3), "a\\u0000b"},
    {"slash_unchanged", "/data/x/", "/data/x/"},
    {"delete_unchanged", "\x7f", "\x7f"},
    {"utf8_unchanged", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
    {"invalid_utf8_unchanged", "\x80\xfe\xff", "\x80\xfe\xff"},
    {"mixed_serial_number", "a\"b\\c\td\x01", "a\\\"b\\\\c\\td\\u0001"},
};

PL904_TEST_TABLE(Table, StringEscape, kStringEscapeCases);

TEST(StringEscapeSweep, EveryControlByteWithoutShortFormGivesUpperCaseHex) {
    for (int byte = 0; byte < 0x20; ++byte) {
        if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
            continue;
        }
        char expected[8];
        std::snprintf(expected, sizeof expected, "\\u%04X", byte);
        EXPECT_EQ(serialized_string(std::string(1, static_cast<char>(byte))),
                  "\"" + std::string(expected) + "\"")
            << "byte " << byte;
    }
}

TEST(StringEscapeSweep, EveryByteFrom0x20UpExceptQuoteAndBackslashPassesUnchanged) {
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == '"' || byte == '\\') {
            continue;
        }
        const std::string bytes(1, static_cast<char>(byte));
        EXPECT_EQ(serialized_string(bytes), "\"" + bytes + "\"") << "byte " << byte;
    }
}

// Strings shorter than a chunk are copied with the escape table's answers
// gathered on the way, taken back when one needs an escape (where the
// target has no vectors, a chunk is a machine word, tested a word at a
// time): put every byte value at every place of strings around one, two
// and three words long, among plain bytes and among bytes of 0x80 and
// above (which the word test must not take for bytes to escape).
TEST(StringEscapeSweep, EveryByteAtEveryPlaceOfWordSizedStrings) {
    for (const char filler : {'a', '\x80', '\xff', '\x21', '\x1f'}) {
        pl904::JsonDocument document;
        for (std::size_t length = 1; length <= 2 * sizeof(void*) + 1; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (int byte = 0; byte <= 0xFF; ++byte) {
                    std::string bytes(length, filler);
                    bytes[at] = static_cast<char>(byte);
                    ASSERT_EQ(serialize_json(json_string(bytes, document.GetAllocator())),
                              pl904_test::json_escaped(bytes))
                        << "filler " << int(static_cast<unsigned char>(filler)) << ", length "
                        << length << ", byte " << byte << " at " << at;
                }
            }
        }
    }
}

// Strings of 16 bytes and more are copied 16 bytes at a time where the
// target has vectors, their last bytes as a 16-byte chunk that overlaps
// the one before: every byte value at every place of strings one to two
// chunks long.
TEST(StringEscapeSweep, EveryByteAtEveryPlaceOfChunkSizedStrings) {
    for (const char filler : {'a', '\x80'}) {
        pl904::JsonDocument document;
        for (std::size_t length = 2 * sizeof(void*) + 2; length <= 33; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (int byte = 0; byte <= 0xFF; ++byte) {
                    std::string bytes(length, filler);
                    bytes[at] = static_cast<char>(byte);
                    ASSERT_EQ(serialize_json(json_string(bytes, document.GetAllocator())),
                              pl904_test::json_escaped(bytes))
                        << "filler " << int(static_cast<unsigned char>(filler)) << ", length "
                        << length << ", byte " << byte << " at " << at;
                }
            }
        }
    }
}

// Clean runs of many words (every byte from 0x20 up but the quotation mark
// and the reverse solidus, in turn) between single bytes to escape.
TEST(StringEscapeSweep, LongStringsWithEscapesFarApart) {
    static const char kEscaped[] = {'"', '\\', '\0', '\n', '\x1f', '\x01'};
    std::string bytes;
    int plain = 0x20;
    for (int i = 1; i <= 8192; ++i) {
        if (i % (61 + i % 37) == 0) {
            bytes += kEscaped[i % sizeof kEscaped];
            continue;
        }
        if (plain == '"' || plain == '\\') ++plain;
        bytes += static_cast<char>(plain);
        plain = plain == 0xFF ? 0x20 : plain + 1;
    }
    EXPECT_EQ(serialized_string(bytes), pl904_test::json_escaped(bytes));
}

// A string referred to by its start and length inside a longer buffer is
// written to that length and no further, whatever the buffer holds after
// it: no terminator there, a byte to escape a little later.
TEST(StringReference, IsWrittenToItsLengthInALongerBuffer) {
    static const char kBuffer[] = "0123456789abcdefghijklmnopqrstuv\"wxyz";
    for (rapidjson::SizeType length = 0; length < sizeof kBuffer - 1; ++length) {
        EXPECT_EQ(serialize_json(Json(rapidjson::StringRef(kBuffer, length))),
                  pl904_test::json_escaped(std::string(kBuffer, length)))
            << "length " << length;
    }
}

TEST(JsonString, KeepsExplicitLengthWithNulBytes) {
    pl904::JsonDocument document;
    const Json value = json_string(std::string("\0x\0", 3), document.GetAllocator());
    EXPECT_EQ(value.GetStringLength(), 3u);
}

struct DoubleCase {
    const char* name;
    double value;
    const char* written;
};

class DoubleForm : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleForm, IsWrittenInTheShortestRoundTripLayout) {
    const DoubleCase& c = GetParam();
    EXPECT_EQ(serialize_json(Json(c.value)), c.written);
}

const DoubleCase kDoubleFormCases[] = {
    {"zero", 0.0, "0.0"},
    {"negative_zero", -0.0, "-0.0"},
    {"hundred", 100.0, "100.0"},
    {"twelve_and_a_half", 12.5, "12.5"},
    {"negative_twelve_and_a_half", -12.5, "-12.5"},
    {"eight_point_oh_four", 8.04, "8.04"},
    {"one_millionth", 0.000001, "0.000001"},
    {"below_one_millionth", 1.5e-7, "1.5e-7"},
    {"largest_plain_integer_power", 1e20, "100000000000000000000.0"},
    {"ten_to_the_21", 1e21, "1e21"},
    {"typical_uptime", 3725.41, "3725.41"},
};

PL904_TEST_TABLE(Table, DoubleForm, kDoubleFormCases);

TEST(IntegerForm, EachKindKeepsItsFullRangeAndSign) {
    EXPECT_EQ(serialize_json(Json(static_cast<unsigned>(4294967295u))), "4294967295");
    EXPECT_EQ(serialize_json(Json(static_cast<unsigned>(999999u))), "999999");
    EXPECT_EQ(serialize_json(Json(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709551615");
    EXPECT_EQ(serialize_json(Json(static_cast<std::uint64_t>(0))), "0");
    EXPECT_EQ(serialize_json(Json(-1)), "-1");
    EXPECT_EQ(serialize_json(Json(std::numeric_limits<std::int32_t>::min())), "-2147483648");
    EXPECT_EQ(serialize_json(Json(0)), "0");
}

// The failure of serializing the value inside an object, between other
// members.
std::string failure_inside_an_object(double value) {
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::add_member(document, "schema", json_string("s", document.GetAllocator()),
                      document.GetAllocator());
    pl904::add_member(document, "uptime", Json(value), document.GetAllocator());
    pl904::add_member(document, "after", Json(true), document.GetAllocator());
    return pl904_test::failure_of([&] { serialize_json(document); });
}

// The raw allocator's edges, which rapidjson's own calls need not reach: a
// block resized to one byte keeps that byte, one resized to nothing is
// freed (the sanitizer build's leak check sees it otherwise) and gives
// null, as an allocation of nothing does.
TEST(JsonRawAllocator, ReallocToOneByteKeepsItAndToNothingFreesTheBlock) {
    pl904::JsonRawAllocator raw;
    char* const block = static_cast<char*>(raw.Malloc(64));
    ASSERT_NE(block, nullptr);
    block[0] = 'x';
    char* const one = static_cast<char*>(raw.Realloc(block, 64, 1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 'x');
    EXPECT_EQ(raw.Realloc(one, 1, 0), nullptr);
    EXPECT_EQ(raw.Malloc(0), nullptr);
}

// The failure of serializing the value as the whole document.
std::string failure_as_the_document(double value) {
    return pl904_test::failure_of([&] { serialize_json(Json(value)); });
}

TEST(Serialization, NonFiniteDoubleFailsInsteadOfGivingTruncatedText) {
    for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(failure_inside_an_object(value), "profile serialization failed");
        EXPECT_EQ(failure_as_the_document(value), "profile serialization failed");
    }
}

TEST(Serialization, MembersKeepTheOrderOfAddingInCompactForm) {
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::JsonAllocator& allocator = document.GetAllocator();
    Json inner(rapidjson::kObjectType);
    pl904::add_member(inner, "z", Json(1), allocator);
    pl904::add_member(inner, "a", Json(2), allocator);
    Json list(rapidjson::kArrayType);
    list.PushBack(json_string("x", allocator), allocator);
    list.PushBack(Json(false), allocator);
    pl904::add_member(document, "zeta", json_string("v w", allocator), allocator);
    pl904::add_member(document, "alpha", std::move(inner), allocator);
    pl904::add_member(document, "mid", std::move(list), allocator);
    pl904::add_member(document, "beta", Json(12.5), allocator);
    pl904::add_member(document, "last", Json(true), allocator);
    EXPECT_EQ(serialize_json(document),
              "{\"zeta\":\"v w\",\"alpha\":{\"z\":1,\"a\":2},\"mid\":[\"x\",false],"
              "\"beta\":12.5,\"last\":true}");
}

}  // namespace
