# Compiler and linker flags shared by the program, its tests and tools.

include(CheckPIESupported)
check_pie_supported()

add_library(pl904_flags INTERFACE)
target_compile_options(pl904_flags INTERFACE -Wall -Wextra)
# 64-bit inode numbers and sizes also on 32-bit targets.
target_compile_definitions(pl904_flags INTERFACE _FILE_OFFSET_BITS=64)
target_compile_options(pl904_flags INTERFACE
    -fstack-protector-strong -ffunction-sections -fdata-sections)
if(NOT PL904_SANITIZE)
    # _FORTIFY_SOURCE needs optimisation; the sanitizer build checks instead.
    target_compile_options(pl904_flags INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
endif()
target_link_options(pl904_flags INTERFACE
    -Wl,-z,relro,-z,now -Wl,--gc-sections)

# Android's linkers before 6.0 look symbols up through DT_HASH only. The
# NDK's clang links both tables below API level 23; the ARM cross builds,
# whose program stands in for the Android one, do the same, so that
# cmake/android_elf.py mends both programs alike (it drops DT_GNU_HASH).
if(PL904_ANDROID_ELF)
    target_link_options(pl904_flags INTERFACE -Wl,--hash-style=both)
endif()

if(PL904_SANITIZE)
    set(_pl904_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(pl904_flags INTERFACE ${_pl904_san})
    target_link_options(pl904_flags INTERFACE ${_pl904_san})
endif()

# Executables of the project: PIE and stripped in release builds. (The run
# path to a shared libcrypto comes with CMAKE_BUILD_RPATH, set in
# cmake/Dependencies.cmake for every target.)
function(pl904_finish_executable target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
