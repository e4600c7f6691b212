# Cross build for 64-bit ARM (aarch64) with Debian's aarch64-linux-gnu
# toolchain (g++-aarch64-linux-gnu), the test stand-in for the arm64-v8a
# device program as the armhf build is for armeabi-v7a. The target's C
# library comes from /usr/aarch64-linux-gnu; BoringSSL's libcrypto.a, with
# its AArch64 assembly, from scripts/build-boringssl aarch64 (see
# cmake/Dependencies.cmake). Test programs run under user-mode emulation
# through scripts/qemu-aarch64.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs from the host; libraries and packages only from the target's
# tree; headers from both (rapidjson and BoringSSL's are architecture
# independent, and only their own directories are exposed).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# add_test() and gtest_discover_tests() run target programs through this.
get_filename_component(_pl904_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_pl904_source_dir}/scripts/qemu-aarch64")

# BoringSSL linked statically, as on the device.
set(PL904_BORINGSSL_DIR "${_pl904_source_dir}/build/boringssl/aarch64")
set(PL904_BORINGSSL_HINT "bash scripts/build-boringssl aarch64")
