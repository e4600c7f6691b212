// A mend of LLVM 14's libc++abi on 32-bit ARM: Debian's libc++ 14, which
// the armhf-libcxx build tests with, and NDK r25c's c++_static, built from
// LLVM 14 sources too. The compiler ends every cleanup (a destructor run while an
// exception passes) with a call to __cxa_end_cleanup, which must leave all
// registers as they were and go on unwinding with _Unwind_Resume. Its ARM
// version there saves the return address and restores it through r4, so
// r4, a register the caller keeps its own values in, arrives at
// _Unwind_Resume overwritten: a frame above that relied on r4 then works
// with a wrong value once the exception lands (seen: a catch block writing
// its result through a garbage pointer).
//
// The link redirects the program's calls to the two functions here
// (-Wl,--wrap=__cxa_end_cleanup,--wrap=_Unwind_Resume). The first saves r4
// and the return address below a marker and calls the runtime's own
// __cxa_end_cleanup, which does its bookkeeping and branches to
// _Unwind_Resume, that is to the second. Finding the marker, the second
// puts r4, the return address and the stack back as they were at the
// cleanup's call and branches to the real _Unwind_Resume: the unwinder sees
// the state the ABI promises. A call of _Unwind_Resume from anywhere else
// finds no marker and passes through unchanged.

#if defined(__arm__) && defined(__clang__)

// 'PL90': a word no return address or saved register holds at that place.
#define PL904_EH_MARKER_LOW "0x3930"
#define PL904_EH_MARKER_HIGH "0x504c"

asm(R"(
    .pushsection .text.pl904_eh_cleanup, "ax", %progbits
    .arm
    .p2align 2

    .globl __wrap___cxa_end_cleanup
    .hidden __wrap___cxa_end_cleanup
    .type __wrap___cxa_end_cleanup, %function
__wrap___cxa_end_cleanup:
    .fnstart
    .cantunwind
    push {r4, lr}
    movw r4, #)" PL904_EH_MARKER_LOW R"(
    movt r4, #)" PL904_EH_MARKER_HIGH R"(
    push {r4, r5}
    bl __real___cxa_end_cleanup
    .fnend
    .size __wrap___cxa_end_cleanup, . - __wrap___cxa_end_cleanup

    .globl __wrap__Unwind_Resume
    .hidden __wrap__Unwind_Resume
    .type __wrap__Unwind_Resume, %function
__wrap__Unwind_Resume:
    .fnstart
    .cantunwind
    ldr r1, [sp]
    movw ip, #)" PL904_EH_MARKER_LOW R"(
    movt ip, #)" PL904_EH_MARKER_HIGH R"(
    cmp r1, ip
    bne 1f
    pop {r1, r5}
    pop {r4, lr}
1:
    b __real__Unwind_Resume
    .fnend
    .size __wrap__Unwind_Resume, . - __wrap__Unwind_Resume

    .popsection
)"
#if defined(__thumb__)
    "    .thumb\n"
#endif
);

#endif
