# The Android wing's tables (android/abis.tsv, android/releases.tsv,
# android/llvm.tsv) as CMake variables, from the wing's own reader
# (android/wing.py cmake):
#   PL904_ANDROID_ABIS                    the ABIs
#   PL904_ANDROID_ABI_<abi>_<field>       arch, bits, target, target_api, api,
#                                         flags, linker, qemu, preset,
#                                         processor, page_flags, toolchain,
#                                         program, oldest_runtime (the copy
#                                         name of its oldest release's root)
#   PL904_ANDROID_RUNTIMES                every runtime copy: NAME|RELEASE|ABI
#   PL904_LLVM_clang, PL904_LLVM_clangxx  the LLVM's clang and clang++ commands
get_filename_component(_pl904_wing "${CMAKE_CURRENT_LIST_DIR}/../android/wing.py" ABSOLUTE)
execute_process(COMMAND /usr/bin/python3 "${_pl904_wing}" cmake
    OUTPUT_VARIABLE _pl904_table RESULT_VARIABLE _pl904_status)
if(NOT _pl904_status EQUAL 0)
    message(FATAL_ERROR "android/wing.py could not read the Android tables")
endif()
cmake_language(EVAL CODE "${_pl904_table}")

# The device programs and runtime roots a host build checks and runs the
# end-to-end suite on (scripts/test passes those that built):
#   PL904_ANDROID_PROGRAMS   ABI=PATH;...    (android/abis.tsv)
#   PL904_ANDROID_ROOTS      NAME=PATH;...   (a runtime copy's name, as
#                                             android/wing.py runtimes lists)
set(PL904_ANDROID_PROGRAMS "" CACHE STRING "Device programs: ABI=PATH;...")
set(PL904_ANDROID_ROOTS "" CACHE STRING "Android runtime roots: NAME=PATH;...")

# pl904_android_lookup(MAP KEY OUT): KEY's value in the KEY=VALUE list MAP,
# or "".
function(pl904_android_lookup map key out)
    set(_value "")
    foreach(_entry IN LISTS ${map})
        if(_entry MATCHES "^([^=]*)=(.*)$" AND CMAKE_MATCH_1 STREQUAL key)
            set(_value "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    set(${out} "${_value}" PARENT_SCOPE)
endfunction()

# pl904_android_runtime(ENTRY): from a PL904_ANDROID_RUNTIMES entry, sets
# _name, _release and _abi, and _root and _program: the root and the ABI's
# program the build was given, or "".
macro(pl904_android_runtime entry)
    string(REPLACE "|" ";" _fields "${entry}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _release)
    list(GET _fields 2 _abi)
    pl904_android_lookup(PL904_ANDROID_ROOTS ${_name} _root)
    pl904_android_lookup(PL904_ANDROID_PROGRAMS ${_abi} _program)
endmacro()
