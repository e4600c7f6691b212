# Cross build for 32-bit ARM (armhf) with clang and LLVM's libc++, linked
# into every executable the way the Android NDK's c++_static links it:
# libc++.a, libc++abi.a and LLVM's libunwind.a, no shared C++ runtime and no
# libstdc++. The program ships on Android with that runtime, so this build
# runs the same suites against it on Debian.
#
# Clang targets arm-linux-gnueabihf and uses Debian's cross GCC installation
# (g++-arm-linux-gnueabihf: /usr/lib/gcc-cross and /usr/arm-linux-gnueabihf)
# for the linker, the crt files, libgcc's builtins and the C library. The
# armhf libc++ packages cannot be installed beside the host's, so
# scripts/setup unpacks them into build/armhf-libcxx-runtime. BoringSSL's
# armhf libcrypto is the same as in the armhf build (cmake/Dependencies.cmake).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)

get_filename_component(_pl904_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Where scripts/setup unpacked the armhf libc++-14-dev, libc++abi-14-dev and
# libunwind-14-dev packages (their /usr tree).
if(NOT PL904_LIBCXX_RUNTIME_DIR)
    set(PL904_LIBCXX_RUNTIME_DIR "${_pl904_source_dir}/build/armhf-libcxx-runtime")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PL904_LIBCXX_RUNTIME_DIR)
set(_pl904_libcxx_include "${PL904_LIBCXX_RUNTIME_DIR}/usr/lib/llvm-14/include/c++/v1")
set(_pl904_libcxx_lib "${PL904_LIBCXX_RUNTIME_DIR}/usr/lib/llvm-14/lib")
foreach(_pl904_file "${_pl904_libcxx_include}/__config" "${_pl904_libcxx_lib}/libc++.a"
        "${_pl904_libcxx_lib}/libc++abi.a" "${_pl904_libcxx_lib}/libunwind.a")
    if(NOT EXISTS "${_pl904_file}")
        message(FATAL_ERROR "armhf libc++ runtime not found (${_pl904_file} is missing): "
            "run scripts/setup, which unpacks it into ${PL904_LIBCXX_RUNTIME_DIR}")
    endif()
endforeach()

# The sysroot only for compiling: it keeps the host's /usr/include out of
# the search path (clang without one appends it after the target's headers).
# The link goes without it, because the cross C library's linker scripts
# name their files by absolute paths.
set(CMAKE_SYSROOT_COMPILE /usr/arm-linux-gnueabihf)

# Thumb-2, as Debian's armhf compiler and the NDK's armeabi-v7a default to
# (clang's armv7 default would be ARM code).
set(CMAKE_C_FLAGS_INIT "-mthumb")
set(CMAKE_CXX_FLAGS_INIT "-mthumb -stdlib++-isystem ${_pl904_libcxx_include}")

# -stdlib=libc++ only where C++ is linked: the header directory above
# already stands for it when compiling, and a C link has no use for it.
# The driver links it as -lc++; the directory searched first
# holds a libc++.a that is a linker script naming the three archives in
# link order (as the NDK's libc++.a names c++_static and c++abi), so every
# C++ executable takes the runtime statically, whatever else is asked.
# The unwinder is LLVM's libunwind, which implements ARM EHABI, as the NDK
# links it; libgcc supplies only the compiler builtins (-lgcc), and
# --unwindlib=none keeps libgcc_eh and libgcc_s off the line. --as-needed
# as Debian's GCC passes it, so an unused libm is not recorded.
set(_pl904_libcxx_link_dir "${CMAKE_BINARY_DIR}/pl904-libcxx-static")
file(CONFIGURE OUTPUT "${_pl904_libcxx_link_dir}/libc++.a" CONTENT
    "INPUT(${_pl904_libcxx_lib}/libc++.a ${_pl904_libcxx_lib}/libc++abi.a ${_pl904_libcxx_lib}/libunwind.a)\n")
set(CMAKE_CXX_LINK_FLAGS "-stdlib=libc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-L${_pl904_libcxx_link_dir} -static-libgcc --unwindlib=none -Wl,--as-needed")

# Look for programs on the host, but for libraries and packages only in the
# target's tree (as in cmake/armhf-toolchain.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# add_test() and gtest_discover_tests() run target programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_pl904_source_dir}/scripts/qemu-armhf")

# BoringSSL linked statically, as on the device (cmake/Dependencies.cmake):
# libcrypto.a built from the same source for this target.
set(PL904_BORINGSSL_DIR "${_pl904_source_dir}/build/boringssl/armhf")
set(PL904_BORINGSSL_HINT "bash scripts/build-boringssl armhf")
