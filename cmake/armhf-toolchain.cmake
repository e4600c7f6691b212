# Cross build for 32-bit ARM (armhf) with Debian's arm-linux-gnueabihf
# toolchain (g++-arm-linux-gnueabihf). The target's C library comes from
# /usr/arm-linux-gnueabihf; BoringSSL's libcrypto.a from
# scripts/build-boringssl armhf (see cmake/Dependencies.cmake). Test
# programs run under user-mode emulation through scripts/qemu-armhf.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Look for programs on the host, but for libraries and packages only in the
# target's tree, so that no host library is picked up. Headers may come from
# the host's /usr/include too: rapidjson and BoringSSL's headers are
# architecture independent (cmake/Dependencies.cmake exposes only their own
# directories, never /usr/include as a whole).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# add_test() and gtest_discover_tests() run target programs through this.
get_filename_component(_pl904_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_pl904_source_dir}/scripts/qemu-armhf")

# BoringSSL linked statically, as on the device (cmake/Dependencies.cmake):
# libcrypto.a built from the same source for this target.
set(PL904_BORINGSSL_DIR "${_pl904_source_dir}/build/boringssl/armhf")
set(PL904_BORINGSSL_HINT "bash scripts/build-boringssl armhf")
