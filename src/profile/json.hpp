#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <string>

// The profile document model: one rapidjson Document whose pool allocator
// owns every value; member names are fixed texts referred to, not copied.
namespace pl904 {

using Json = rapidjson::Value;
using JsonAllocator = rapidjson::Document::AllocatorType;

// A copy-string value: the bytes and their explicit length copied into the
// allocator, NUL bytes included.
inline Json json_string(const std::string& text, JsonAllocator& allocator) {
    return Json(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Appends a member whose name is a fixed text (not copied).
template <std::size_t N>
inline void add_member(Json& object, const char (&name)[N], Json&& value,
                       JsonAllocator& allocator) {
    object.AddMember(rapidjson::StringRef(name, N - 1), value, allocator);
}

// Serializes a value into one compact JSON text. Raises "profile
// serialization failed" when the writer refuses a value (a non-finite
// double), so that a truncated text can never pass as a profile.
std::string serialize_json(const Json& value);

// The same text written into a buffer, which keeps it without a copy.
void write_json(const Json& value, rapidjson::StringBuffer& buffer);

}  // namespace pl904
