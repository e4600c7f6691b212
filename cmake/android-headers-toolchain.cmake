# Compile-only check of the program's sources against Android's C library
# headers: clang for armv7a-linux-androideabi19 with LLVM's libc++ headers
# (Debian's libc++-14-dev), as the NDK's c++_static would build them.
# Every use of a function that API level 19 lacks is an error
# (-Werror=unguarded-availability over weak unavailable symbols). Nothing
# is linked: a sysroot of headers alone is enough, and a real NDK's sysroot
# (toolchains/llvm/prebuilt/<host>/sysroot) works the same way.
#
#   cmake --preset android-headers -DPL904_ANDROID_SYSROOT=/path/to/sysroot

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)

set(PL904_ANDROID_SYSROOT "" CACHE PATH "Android sysroot holding usr/include")
if(NOT PL904_ANDROID_SYSROOT OR NOT EXISTS "${PL904_ANDROID_SYSROOT}/usr/include/stdio.h")
    message(FATAL_ERROR "PL904_ANDROID_SYSROOT='${PL904_ANDROID_SYSROOT}' holds no usr/include/stdio.h; "
        "pass -DPL904_ANDROID_SYSROOT=<sysroot>")
endif()
set(PL904_LIBCXX_INCLUDE_DIR "/usr/lib/llvm-14/include/c++/v1" CACHE PATH "libc++ headers")
# The compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PL904_ANDROID_SYSROOT PL904_LIBCXX_INCLUDE_DIR)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET armv7a-linux-androideabi19)
set(CMAKE_CXX_COMPILER_TARGET armv7a-linux-androideabi19)
set(CMAKE_SYSROOT "${PL904_ANDROID_SYSROOT}")
# No libraries to link against: the compiler checks build static libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_pl904_android_flags "-D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__ -Werror=unguarded-availability")
set(CMAKE_C_FLAGS_INIT "${_pl904_android_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${_pl904_android_flags} -nostdinc++ -isystem ${PL904_LIBCXX_INCLUDE_DIR} -fexceptions")

set(CMAKE_FIND_ROOT_PATH "${PL904_ANDROID_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PL904_ANDROID_HEADERS_CHECK ON CACHE BOOL "Compile the sources only, against Android's headers")
