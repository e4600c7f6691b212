#pragma once

// Decimal digits of an integer written into a caller's buffer, as
// std::to_string spells them, for the few paths formed from a number
// (/proc/<pid>/..., /proc/self/fd/<n>) without a string of their own.

#include <cstdint>

namespace pl904 {

// Room for the longest text decimal_text writes: a sign and ten digits.
constexpr int kDecimalTextMax = 11;

// Writes the digits of value at out, without a terminator, and returns the
// end of what it wrote.
inline char* decimal_text(std::uint32_t value, char* out) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        *out++ = digits[--n];
    }
    return out;
}

// The same for a signed value: a minus sign before the digits of a
// negative one.
inline char* decimal_text(std::int32_t value, char* out) {
    if (value < 0) {
        *out++ = '-';
        return decimal_text(0u - static_cast<std::uint32_t>(value), out);
    }
    return decimal_text(static_cast<std::uint32_t>(value), out);
}

}  // namespace pl904
