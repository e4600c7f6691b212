/* libgcc's table of the number of bits set in each byte value, which
 * 5.1's libc.so exports (arch-arm/bionic/libgcc_compat.c names it) and
 * compiler-rt's builtins do not define. */

#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)

extern const unsigned char __popcount_tab[256];
const unsigned char __popcount_tab[256] = {B6(0), B6(1), B6(1), B6(2)};
