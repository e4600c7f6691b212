# The device build without an NDK: Debian's clang and lld of the wing's LLVM
# (android/llvm.tsv, read through cmake/AndroidTable.cmake) against the
# toolchain that android/toolchain.py makes from source under
# build/android-toolchain/<ABI> (bionic's headers, stub C libraries generated
# from bionic's map files, its start files, libc++/libc++abi/libunwind in
# the NDK's __ndk1 namespace, compiler-rt's builtins), laid out as an NDK's
# sysroot is, so that clang's own Android driver links as the NDK's does.
#
#   cmake --preset android            (armeabi-v7a, API level 19)
#   cmake --preset android-arm64      (arm64-v8a, API level 21)
#
# CMAKE_SYSTEM_NAME stays Linux: "Android" starts CMake's own NDK search.

include("${CMAKE_CURRENT_LIST_DIR}/AndroidTable.cmake")
set(PL904_ANDROID_ABI "armeabi-v7a" CACHE STRING "Android ABI, one of android/abis.tsv")
if(NOT PL904_ANDROID_ABI IN_LIST PL904_ANDROID_ABIS)
    message(FATAL_ERROR "PL904_ANDROID_ABI='${PL904_ANDROID_ABI}': one of ${PL904_ANDROID_ABIS}")
endif()
set(_pl904_abi "PL904_ANDROID_ABI_${PL904_ANDROID_ABI}")
set(PL904_ANDROID_TOOLCHAIN_DIR "${${_pl904_abi}_toolchain}"
    CACHE PATH "The toolchain android/toolchain.py made for the ABI")
# The compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PL904_ANDROID_ABI PL904_ANDROID_TOOLCHAIN_DIR)

# The ABI's code as the NDK builds it (armeabi-v7a: Thumb-2, NEON,
# soft-float calls), for its first API level. The page size it is linked
# for is cmake/Hardening.cmake's, from the same table.
set(_pl904_target "${${_pl904_abi}_target_api}")
set(_pl904_arch_flags "${${_pl904_abi}_flags}")
set(ANDROID_PLATFORM_LEVEL "${${_pl904_abi}_api}")
set(CMAKE_SYSTEM_PROCESSOR "${${_pl904_abi}_processor}")

set(_pl904_tc "${PL904_ANDROID_TOOLCHAIN_DIR}")
if(NOT EXISTS "${_pl904_tc}/sysroot/usr/include/stdio.h")
    message(FATAL_ERROR "No device toolchain for ${PL904_ANDROID_ABI} in ${_pl904_tc}: "
        "run /usr/bin/python3 android/toolchain.py ${PL904_ANDROID_ABI}")
endif()

# BoringSSL, built by the same script (cmake/Dependencies.cmake).
set(PL904_BORINGSSL_DIR "${_pl904_tc}/boringssl")
set(PL904_BORINGSSL_HINT "/usr/bin/python3 android/toolchain.py ${PL904_ANDROID_ABI}")

set(CMAKE_SYSTEM_NAME Linux)
set(ANDROID TRUE)
set(ANDROID_ABI "${PL904_ANDROID_ABI}")

set(CMAKE_C_COMPILER "${PL904_LLVM_clang}")
set(CMAKE_CXX_COMPILER "${PL904_LLVM_clangxx}")
set(CMAKE_ASM_COMPILER "${PL904_LLVM_clang}")
foreach(_pl904_lang C CXX ASM)
    set(CMAKE_${_pl904_lang}_COMPILER_TARGET ${_pl904_target})
endforeach()
set(CMAKE_SYSROOT "${_pl904_tc}/sysroot")

# Unavailable functions are weak declarations, and any use of one that API
# level ANDROID_PLATFORM_LEVEL lacks is an error (bionic's raw headers, not
# the NDK's processed ones, which leave such functions out).
set(_pl904_flags "${_pl904_arch_flags} -D__ANDROID_UNAVAILABLE_SYMBOLS_ARE_WEAK__ -Werror=unguarded-availability")
# Release builds for the device are optimised for size, as ndk-build builds
# Thumb code: the program spends its time in BoringSSL's assembly and in
# system calls, and the arm64 program is over 100,000 bytes at -O3.
# (A cache entry: CMake appends its own -O3 to the _INIT flags.)
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of Release builds for the device")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of Release builds for the device")
set(CMAKE_C_FLAGS_INIT "${_pl904_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_pl904_arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_pl904_flags} -stdlib++-isystem ${_pl904_tc}/include/c++/v1")
# As the NDK links: lld, LLVM's runtimes and compiler-rt's builtins from the
# toolchain's own resource directory, libc++ statically (c++_static).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -resource-dir ${_pl904_tc}/resource -stdlib=libc++ -static-libstdc++ --rtlib=compiler-rt --unwindlib=libunwind")

set(CMAKE_FIND_ROOT_PATH "${_pl904_tc}/sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
