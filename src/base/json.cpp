// Serialization of the profile document (see json.hpp), with a faster
// string output than the writer's own.

#include "base/json.hpp"

#include <rapidjson/writer.h>

// The string output below replaces a member of rapidjson's Writer and
// relies on that version's internals (its escape table and the protected
// stream it writes to): an upgrade must fail here, not in a profile.
static_assert(RAPIDJSON_MAJOR_VERSION == 1 && RAPIDJSON_MINOR_VERSION == 1 &&
                  RAPIDJSON_PATCH_VERSION == 0,
              "check Writer::WriteString against this rapidjson version");

#include <cstdint>
#include <cstring>

#include "base/failure.hpp"

namespace pl904 {

// The one writer type of the program, used here only: its string output
// below is specialized in this file, before the first use.
using JsonWriter = rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     JsonRawAllocator, rapidjson::kWriteDefaultFlags>;

namespace {

// What the writer puts after a reverse solidus for each byte: the table of
// rapidjson's Writer (\b \t \n \f \r, \" and \\, 'u' for \u00XX), 0 for a
// byte written as it is.
struct EscapeTable {
    char escape[256];
    constexpr EscapeTable() : escape() {
        for (int byte = 0; byte < 0x20; ++byte) {
            escape[byte] = 'u';
        }
        escape[0x08] = 'b';
        escape[0x09] = 't';
        escape[0x0a] = 'n';
        escape[0x0c] = 'f';
        escape[0x0d] = 'r';
        escape[0x22] = '"';
        escape[0x5c] = '\\';
    }
};
constexpr EscapeTable kEscapes;

// The chunks a long run is read in: sixteen bytes at a time where the
// target has 16-byte vectors (NEON, SSE2: both device ABIs and the host),
// else a machine word.
#if defined(__ARM_NEON) || defined(__SSE2__)
typedef unsigned char Chunk __attribute__((vector_size(16)));
typedef unsigned char UnalignedChunk __attribute__((vector_size(16), aligned(1), may_alias));

inline Chunk load_chunk(const char* p) { return *reinterpret_cast<const UnalignedChunk*>(p); }
inline void store_chunk(char* q, Chunk chunk) { *reinterpret_cast<UnalignedChunk*>(q) = chunk; }
inline bool chunk_needs_escape(Chunk chunk) {
    const auto escapes = (chunk < 0x20) | (chunk == '"') | (chunk == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &escapes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}
#else
// Whether any byte of the word is below 0x20, a quotation mark or a reverse
// solidus: the bytes the writer escapes. (The borrow tricks are exact for
// the question "any byte?", which is all that is asked here.)
inline bool word_needs_escape(std::uintptr_t w) {
    using Word = std::uintptr_t;
    constexpr Word kOnes = static_cast<Word>(~Word(0) / 255);  // 0x0101...01
    constexpr Word kHighs = static_cast<Word>(kOnes * 0x80);    // 0x8080...80
    const Word below_space = (w - kOnes * 0x20) & ~w & kHighs;
    const Word quote = w ^ (kOnes * '"');
    const Word reverse_solidus = w ^ (kOnes * '\\');
    const Word is_quote = (quote - kOnes) & ~quote & kHighs;
    const Word is_reverse_solidus = (reverse_solidus - kOnes) & ~reverse_solidus & kHighs;
    return (below_space | is_quote | is_reverse_solidus) != 0;
}

typedef std::uintptr_t Chunk;

inline Chunk load_chunk(const char* p) {
    Chunk chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    return chunk;
}
inline void store_chunk(char* q, Chunk chunk) { std::memcpy(q, &chunk, sizeof chunk); }
inline bool chunk_needs_escape(Chunk chunk) { return word_needs_escape(chunk); }
#endif

// Copies the run [p, end) of at least a chunk's bytes, chunk by chunk,
// while no byte of a chunk needs an escape; when fewer bytes than a chunk's
// are left, the last chunk of the run, which ends at its end and overlaps
// bytes already copied (they are written again unchanged). Stops with p
// and q at a chunk that holds a byte to escape, or at the end.
inline void copy_clean_chunks(const char*& p, const char* end, char*& q) {
    constexpr std::size_t kSize = sizeof(Chunk);
    std::size_t left = static_cast<std::size_t>(end - p);
    for (;;) {
        const Chunk chunk = load_chunk(p);
        if (chunk_needs_escape(chunk)) {
            return;
        }
        store_chunk(q, chunk);
        p += kSize;
        q += kSize;
        left -= kSize;
        if (left < kSize) {
            break;
        }
    }
    if (left != 0) {
        const Chunk last = load_chunk(end - kSize);
        if (!chunk_needs_escape(last)) {
            store_chunk(q + left - kSize, last);
            p += left;
            q += left;
        }
    }
}

}  // namespace

}  // namespace pl904

namespace rapidjson {

// The writer's string output, specialized for the program's one writer:
// its own version reads the string through a stream one byte per turn of
// its escape loop (with a hook for the runs that need no escape) and puts
// each byte to the buffer through its stack. This one writes the same
// text, byte for byte, straight into the room the writer reserves: a
// quotation mark, each byte as it is or escaped by the writer's table, a
// quotation mark. UTF-8 to UTF-8 without validation, as the writer's
// default flags say: bytes of 0x80 and above go out as they are.
//
// A string of at least a chunk's bytes is copied in chunks
// (copy_clean_chunks), which stop at the chunk that holds a byte to
// escape; single bytes then go up to that byte. A shorter one, such as a
// member name, is copied byte by byte with the table's answers gathered on
// the way, taken back only when one of them needs an escape.
//
// Measured by bench/run's instruction counts of the device programs at the
// full bound (armeabi-v7a on 4.4, arm64-v8a on 5.1, under the ARMv8 model;
// some 25.2 and 24.3 million instructions with this code): rapidjson's own
// WriteString costs 3,112,000 (+12.4 %) and 3,173,000 (+13.1 %) more; every
// string through the byte loop below alone 2,121,000 and 2,262,000 more;
// the chunks with plain bytes under 16 (no gathered answers) 221,000 and
// 244,000 more. Word loops for the strings of 4 to 15 bytes, between the
// chunks and the gathered bytes, cost 53,000 and 208,000 more: not kept.
template <>
inline bool pl904::JsonWriter::WriteString(const Ch* str, SizeType length) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    // The writer's own bound: an escaped byte takes at most six.
    os_->Reserve(2 + static_cast<size_t>(length) * 6);
    char* const begin = os_->PushUnsafe(0);
    char* q = begin;
    *q++ = '"';
    const char* p = str;
    const char* const end = str + length;
    const size_t size = length;
    if (size >= sizeof(pl904::Chunk)) {
        pl904::copy_clean_chunks(p, end, q);
    } else {
        char escapes = 0;
        for (size_t i = 0; i < size; ++i) {
            const char byte = p[i];
            q[i] = byte;
            escapes |= pl904::kEscapes.escape[static_cast<unsigned char>(byte)];
        }
        if (escapes == 0) {
            p = end;
            q += size;
        }
    }
    while (p != end) {
        const unsigned char byte = static_cast<unsigned char>(*p++);
        const char escape = pl904::kEscapes.escape[byte];
        if (escape == 0) {
            *q++ = static_cast<char>(byte);
            continue;
        }
        *q++ = '\\';
        *q++ = escape;
        if (escape == 'u') {
            *q++ = '0';
            *q++ = '0';
            *q++ = kHexDigits[byte >> 4];
            *q++ = kHexDigits[byte & 0x0f];
        }
    }
    *q++ = '"';
    os_->PushUnsafe(static_cast<size_t>(q - begin));
    return true;
}

// The writer's output of a number that fits a signed 32-bit integer,
// specialized likewise: the same digits (rapidjson's own i32toa), written
// straight into the room reserved for the longest such number instead of
// through a local buffer and one put per digit. rapidjson's Accept writes
// every number that fits through Int, whatever kind it was made as (the
// entries' ids, sizes, inode and device numbers, the writer's pid and
// ticks): without this, the device programs at the full bound run 383,000
// and 332,000 instructions more (+1.5 % and +1.4 %). Its Uint, Int64 and
// Uint64 outputs, reached only by numbers of 2^31 and more, keep
// rapidjson's own code: specialized likewise, they saved nothing there.
template <>
inline bool pl904::JsonWriter::WriteInt(int i) {
    os_->Reserve(11);
    char* const begin = os_->PushUnsafe(0);
    os_->PushUnsafe(static_cast<size_t>(internal::i32toa(i, begin) - begin));
    return true;
}

}  // namespace rapidjson

namespace pl904 {

void write_json(const Json& value, JsonBuffer& buffer) {
    // The writer's stack of nesting levels takes its memory from this
    // allocator rather than from one it would allocate for itself.
    JsonRawAllocator level_allocator;
    JsonWriter writer(buffer, &level_allocator);
    const bool accepted = value.Accept(writer);
    require(accepted && writer.IsComplete(), kSerializationFailed);
}

std::string serialize_json(const Json& value) {
    JsonRawAllocator buffer_allocator;
    JsonBuffer buffer(&buffer_allocator);
    write_json(value, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace pl904
