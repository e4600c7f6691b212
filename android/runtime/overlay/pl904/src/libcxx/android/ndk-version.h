/* What libc++'s headers (the device toolchain's, LLVM 14's) ask of an NDK
 * when they are used inside the platform's build, which has none: the NDK
 * of the same era (r25), whose locale functions come from bionic's own
 * headers. */
#pragma once

#define __NDK_MAJOR__ 25
#define __NDK_MINOR__ 0
#define __NDK_BETA__ 0
#define __NDK_BUILD__ 0
#define __NDK_CANARY__ 0
