#pragma once

// The profile document model and its serialization: one rapidjson document
// whose pool allocator owns every value, member names that are fixed texts
// referred to and not copied, members in the order they are added, and one
// compact JSON text written with rapidjson's default settings (strings
// escaped by its table and otherwise passed byte for byte, 0x80 and above
// included, without any UTF-8 check; doubles in its shortest round-trip
// form).

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>

#include <cstdlib>
#include <new>
#include <string>

namespace pl904 {

// rapidjson's allocator of raw memory, except that it raises std::bad_alloc
// where the C library returns no memory: rapidjson itself would write
// through the null pointer. Every rapidjson object of the program takes its
// memory from it.
class JsonRawAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) {
        if (size == 0) {
            return nullptr;
        }
        void* memory = std::malloc(size);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return memory;
    }
    void* Realloc(void* original, std::size_t original_size, std::size_t new_size) {
        (void)original_size;
        if (new_size == 0) {
            std::free(original);
            return nullptr;
        }
        void* memory = std::realloc(original, new_size);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return memory;
    }
    static void Free(void* memory) { std::free(memory); }
};

using JsonAllocator = rapidjson::MemoryPoolAllocator<JsonRawAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonRawAllocator>;
using Json = JsonDocument::ValueType;
using JsonBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonRawAllocator>;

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

// The same text appended to what the buffer holds, which keeps it without a
// copy.
void write_json(const Json& value, JsonBuffer& buffer);

}  // namespace pl904
