// Serialization of the profile document (see json.hpp), with a faster copy
// of the runs of string bytes that need no escape.

#include "base/json.hpp"

#include <rapidjson/writer.h>

// The scan hook below replaces a member of rapidjson's Writer and relies on
// that version's internals (its StringStream and the room it reserves for a
// string before the call): an upgrade must fail here, not in a profile.
static_assert(RAPIDJSON_MAJOR_VERSION == 1 && RAPIDJSON_MINOR_VERSION == 1 &&
                  RAPIDJSON_PATCH_VERSION == 0,
              "check Writer::ScanWriteUnescapedString against this rapidjson version");

#include <cstdint>
#include <cstring>

#include "base/failure.hpp"

namespace pl904 {

// The one writer type of the program, used here only: its scan hook below
// is specialized in this file, before the first use.
using JsonWriter = rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     JsonRawAllocator, rapidjson::kWriteDefaultFlags>;

namespace {

using Word = std::uintptr_t;
constexpr Word kOnes = ~Word(0) / 255;  // 0x0101...01
constexpr Word kHighs = kOnes * 0x80;   // 0x8080...80

// Whether any byte of the word is below 0x20, a quotation mark or a reverse
// solidus: the bytes the writer escapes. (The borrow tricks are exact for
// the question "any byte?", which is all that is asked here.)
inline bool word_needs_escape(Word w) {
    const Word below_space = (w - kOnes * 0x20) & ~w & kHighs;
    const Word quote = w ^ (kOnes * '"');
    const Word reverse_solidus = w ^ (kOnes * '\\');
    const Word is_quote = (quote - kOnes) & ~quote & kHighs;
    const Word is_reverse_solidus = (reverse_solidus - kOnes) & ~reverse_solidus & kHighs;
    return (below_space | is_quote | is_reverse_solidus) != 0;
}

inline bool byte_needs_escape(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == '"' || byte == '\\';
}

}  // namespace

}  // namespace pl904

namespace rapidjson {

// The writer's hook for copying the run of a string that needs no escape:
// its own version takes one byte per turn of its escape loop. This one
// copies whole machine words until a word holds a byte to escape, then
// single bytes up to that byte, and leaves it and everything after it to
// the writer's loop. Every byte it copies is one that the loop would have
// copied unchanged (UTF-8 to UTF-8 without validation copies all bytes of
// 0x80 and above as they are), so the text is the same byte for byte. The
// writer has reserved room for the whole string before the call.
template <>
inline bool pl904::JsonWriter::ScanWriteUnescapedString(StringStream& is, size_t length) {
    const char* p = is.src_;
    const char* const end = is.head_ + length;
    constexpr size_t kWordSize = sizeof(pl904::Word);
    // Bytes go straight to the reserved room after the text so far; the
    // text is advanced over them once, at the end.
    char* const out = os_->PushUnsafe(0);
    char* q = out;
    while (static_cast<size_t>(end - p) >= kWordSize) {
        pl904::Word w;
        std::memcpy(&w, p, kWordSize);
        if (pl904::word_needs_escape(w)) break;
        std::memcpy(q, &w, kWordSize);
        p += kWordSize;
        q += kWordSize;
    }
    while (p != end && !pl904::byte_needs_escape(*p)) *q++ = *p++;
    os_->PushUnsafe(static_cast<size_t>(q - out));
    is.src_ = p;
    return RAPIDJSON_LIKELY(is.Tell() < length);
}

}  // namespace rapidjson

namespace pl904 {

void write_json(const Json& value, JsonBuffer& buffer) {
    JsonWriter writer(buffer);
    const bool accepted = value.Accept(writer);
    require(accepted && writer.IsComplete(), kSerializationFailed);
}

std::string serialize_json(const Json& value) {
    JsonBuffer buffer;
    write_json(value, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace pl904
