# The program must start on Android 4.4 and later with nothing on standard
# error, and older linkers warn there about dynamic entries they do not
# know. android/elf_rules.py mends what is safe to mend after the link and
# fails the build on anything else (see its opening comment).
#
# PL904_ANDROID_ELF is true for the Android builds and for the ARM cross
# builds (32-bit and 64-bit), whose programs stand in for the Android ones
# in the tests.

if(ANDROID OR (CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM|aarch64)"))
    set(PL904_ANDROID_ELF ON)
else()
    set(PL904_ANDROID_ELF OFF)
endif()

set(PL904_ANDROID_ELF_TOOL "${CMAKE_CURRENT_LIST_DIR}/../android/elf_rules.py")
if(PL904_ANDROID_ELF)
    # A host program: the tool uses Python's standard library only.
    find_program(PL904_PYTHON3 NAMES python3 HINTS /usr/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
endif()

# pl904_android_elf_mend(TARGET): after each link, keeps the linker's output
# as <file>.unmended and writes the mended program to the target's file. A
# program that cannot be mended fails the build and leaves no target file,
# so the next build links it again.
function(pl904_android_elf_mend target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E rename
                "$<TARGET_FILE:${target}>" "$<TARGET_FILE:${target}>.unmended"
        COMMAND "${PL904_PYTHON3}" "${PL904_ANDROID_ELF_TOOL}" mend
                "$<TARGET_FILE:${target}>.unmended" "$<TARGET_FILE:${target}>"
        COMMENT "Mending the dynamic section of ${target} for Android's dynamic linker"
        VERBATIM)
endfunction()
