# Compiler and linker flags shared by the program, its tests and tools.

include(CheckPIESupported)
check_pie_supported()

add_library(pl904_flags INTERFACE)
target_compile_options(pl904_flags INTERFACE -Wall -Wextra)
# 64-bit sizes, inode and device numbers on 32-bit glibc targets. Not on
# Android: bionic's struct stat is 64-bit already, its dev_t and ino_t do not
# change with the macro, and below API levels 21/24 it hides the off_t
# functions that it would rename.
if(NOT ANDROID)
    target_compile_definitions(pl904_flags INTERFACE _FILE_OFFSET_BITS=64)
endif()
target_compile_options(pl904_flags INTERFACE
    -fstack-protector-strong -ffunction-sections -fdata-sections)
if(NOT PL904_SANITIZE)
    # _FORTIFY_SOURCE needs optimisation; the sanitizer build checks instead.
    target_compile_options(pl904_flags INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
target_link_options(pl904_flags INTERFACE
    -Wl,-z,relro,-z,now -Wl,--gc-sections)
# The device programs are the same bytes from every directory: the
# checkout's path is written as "." wherever a compile would write it
# (__FILE__, debug information), as for everything else the wing compiles
# for them (android/machinery.py prefix_map_flags, cmake/boringssl).
if(ANDROID)
    get_filename_component(_pl904_checkout "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
    target_compile_options(pl904_flags INTERFACE "-ffile-prefix-map=${_pl904_checkout}=.")
endif()

# Android's linkers before 6.0 look symbols up through DT_HASH only. The
# NDK's clang links both tables below API level 23; the ARM cross builds,
# whose program stands in for the Android one, do the same, so that
# android/elf_rules.py mends both programs alike (it drops DT_GNU_HASH).
if(PL904_ANDROID_ELF)
    target_link_options(pl904_flags INTERFACE -Wl,--hash-style=both)
endif()

# A device program is linked for the largest page size of its ABI's
# kernels, the page size of its row in android/abis.tsv (arm64-v8a: 16 KB,
# Android 15 and later; armeabi-v7a: 4 KB), with the flags android/wing.py
# makes of it (Abi.page_flags says what they do and why there are no more).
if(ANDROID)
    include("${CMAKE_CURRENT_LIST_DIR}/AndroidTable.cmake")
    if(NOT ANDROID_ABI IN_LIST PL904_ANDROID_ABIS)
        message(FATAL_ERROR "ANDROID_ABI='${ANDROID_ABI}' is not in android/abis.tsv")
    endif()
    separate_arguments(_pl904_page_flags UNIX_COMMAND
        "${PL904_ANDROID_ABI_${ANDROID_ABI}_page_flags}")
    target_link_options(pl904_flags INTERFACE ${_pl904_page_flags})
endif()

if(PL904_SANITIZE)
    set(_pl904_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(pl904_flags INTERFACE ${_pl904_san})
    target_link_options(pl904_flags INTERFACE ${_pl904_san})
endif()

# clang's builds for 32-bit ARM link LLVM's libc++abi, whose
# __cxa_end_cleanup overwrites r4 (src/platform/eh_cleanup_arm.cpp): every
# executable then carries the mend, and the link sends the calls to it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(PL904_ARM_EH_CLEANUP_MEND ON)
else()
    set(PL904_ARM_EH_CLEANUP_MEND OFF)
endif()

# Executables of the project: PIE and stripped in release builds. (The run
# path to a shared libcrypto comes with CMAKE_BUILD_RPATH, set in
# cmake/Dependencies.cmake for every target.)
function(pl904_finish_executable target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    if(PL904_ARM_EH_CLEANUP_MEND)
        target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/platform/eh_cleanup_arm.cpp")
        target_link_options(${target} PRIVATE
            "LINKER:--wrap=__cxa_end_cleanup" "LINKER:--wrap=_Unwind_Resume")
    endif()
endfunction()
