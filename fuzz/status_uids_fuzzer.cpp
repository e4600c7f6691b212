// Fuzzes parse_status_uids over arbitrary /proc/<pid>/status texts.
//
// Properties checked where they are cheap to state independently: without
// a line beginning with "Uid:" both ids stay 999999; when the rest of that
// line is only white space both stay 999999; when its first non-blank byte
// cannot begin a number the real id is 0 and the effective one is not read;
// two short plain decimal numbers give exactly those numbers.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process/process_record.hpp"

namespace {

[[noreturn]] void fail() { std::abort(); }

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of 1 to 9 digits at text[at]; returns false otherwise.
bool short_number(const std::string& text, std::size_t& at, std::uint32_t& value) {
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && is_digit(text[at])) {
        value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
        ++at;
    }
    return at > start && at - start <= 9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const pl904::StatusUids uids = pl904::parse_status_uids(text);
    constexpr std::uint32_t unread = pl904::kUnreadUid;

    // The first line that begins with "Uid:".
    std::string rest;
    bool found = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end - start >= 4 && std::memcmp(text.data() + start, "Uid:", 4) == 0) {
            rest = text.substr(start + 4, end - start - 4);
            found = true;
            break;
        }
        start = end + 1;
    }
    if (!found) {
        if (uids.uid != unread || uids.euid != unread) {
            fail();
        }
        return 0;
    }

    std::size_t at = 0;
    while (at < rest.size() && is_blank(rest[at])) {
        ++at;
    }
    if (at == rest.size()) {
        if (uids.uid != unread || uids.euid != unread) {
            fail();
        }
        return 0;
    }
    if (!is_digit(rest[at]) && rest[at] != '+' && rest[at] != '-') {
        if (uids.uid != 0 || uids.euid != unread) {
            fail();
        }
        return 0;
    }
    std::uint32_t first = 0;
    if (!short_number(rest, at, first) || (at < rest.size() && !is_blank(rest[at]))) {
        return 0;
    }
    if (uids.uid != first) {
        fail();
    }
    while (at < rest.size() && is_blank(rest[at])) {
        ++at;
    }
    std::uint32_t second = 0;
    if (at == rest.size()) {
        if (uids.euid != unread) {
            fail();
        }
    } else if (short_number(rest, at, second) && (at == rest.size() || is_blank(rest[at]))) {
        if (uids.euid != second) {
            fail();
        }
    }
    return 0;
}
