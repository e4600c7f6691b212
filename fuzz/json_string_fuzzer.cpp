// Fuzzes the profile serializer over arbitrary byte strings.
//
// The input becomes a copy-string value (json_string) in an object, in a
// nested object and, split at every 0x00 byte, as the elements of an
// array; when it is at least 8 bytes long its first 8 bytes also give a
// double. serialize_json must then
// - refuse exactly the non-finite doubles, with "profile serialization
//   failed";
// - otherwise produce exactly the text an independent escaper gives for
//   the strings (the escape table: \" \\ \b \t \n \f \r, other bytes below
//   0x20 as \u00XX in upper case, every other byte unchanged), holding no
//   byte below 0x20;
// - and that text must parse as JSON (rapidjson's reader with an explicit
//   length and no encoding validation) giving back every string byte for
//   byte and a double equal to the original (checked with strtod).

#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_escape.hpp"
#include "base/json.hpp"

namespace {

[[noreturn]] void fail() { std::abort(); }

using pl904_test::json_escaped;

std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
}

bool same_string(const pl904::Json& value, const std::string& expected) {
    return value.IsString() && value.GetStringLength() == expected.size() &&
           std::memcmp(value.GetString(), expected.data(), expected.size()) == 0;
}

bool same_double(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> pieces = split_at_nul(text);
    const bool has_double = size >= 8;
    double number = 0.0;
    if (has_double) {
        std::memcpy(&number, data, sizeof number);
    }

    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::JsonAllocator& allocator = document.GetAllocator();
    pl904::add_member(document, "s", pl904::json_string(text, allocator), allocator);
    pl904::Json nested(rapidjson::kObjectType);
    pl904::add_member(nested, "path", pl904::json_string(text, allocator), allocator);
    pl904::add_member(document, "o", std::move(nested), allocator);
    pl904::Json array(rapidjson::kArrayType);
    for (const std::string& piece : pieces) {
        array.PushBack(pl904::json_string(piece, allocator), allocator);
    }
    pl904::add_member(document, "a", std::move(array), allocator);
    if (has_double) {
        pl904::add_member(document, "d", pl904::Json(number), allocator);
    }

    std::string json;
    try {
        json = pl904::serialize_json(document);
    } catch (const std::runtime_error& refused) {
        if (std::isfinite(number) || std::strcmp(refused.what(), "profile serialization failed") != 0) {
            fail();
        }
        return 0;
    }
    if (std::isnan(number) || std::isinf(number)) {
        fail();
    }

    // The exact text, up to the double, which strtod checks below.
    std::string expected = "{\"s\":" + json_escaped(text) + ",\"o\":{\"path\":" + json_escaped(text) +
                           "},\"a\":[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            expected += ',';
        }
        expected += json_escaped(pieces[i]);
    }
    expected += ']';
    if (has_double) {
        expected += ",\"d\":";
        if (json.size() < expected.size() + 2 || json.compare(0, expected.size(), expected) != 0 ||
            json.back() != '}') {
            fail();
        }
        const std::string number_text = json.substr(expected.size(), json.size() - expected.size() - 1);
        // Never the bare integer form: a point or an exponent is always there.
        if (number_text.find_first_of(".e") == std::string::npos) {
            fail();
        }
        char* end = nullptr;
        const double back = std::strtod(number_text.c_str(), &end);
        if (end != number_text.c_str() + number_text.size() || !same_double(back, number)) {
            fail();
        }
    } else if (json != expected + "}") {
        fail();
    }
    for (const char c : json) {
        if (static_cast<unsigned char>(c) < 0x20) {
            fail();
        }
    }

    pl904::JsonDocument parsed;
    parsed.Parse(json.data(), json.size());
    if (parsed.HasParseError() || !parsed.IsObject()) {
        fail();
    }
    if (!parsed.HasMember("s") || !same_string(parsed["s"], text)) {
        fail();
    }
    const pl904::Json& nested_back = parsed["o"];
    if (!nested_back.IsObject() || !nested_back.HasMember("path") ||
        !same_string(nested_back["path"], text)) {
        fail();
    }
    const pl904::Json& array_back = parsed["a"];
    if (!array_back.IsArray() || array_back.Size() != pieces.size()) {
        fail();
    }
    for (rapidjson::SizeType i = 0; i < array_back.Size(); ++i) {
        if (!same_string(array_back[i], pieces[i])) {
            fail();
        }
    }
    if (has_double && (!parsed.HasMember("d") || !parsed["d"].IsNumber())) {
        fail();
    }
    return 0;
}
