# Included after each project() of the LLVM runtimes' build of libc++ and
# libc++abi (CMAKE_PROJECT_INCLUDE, android/toolchain.py): the toolchain's
# libunwind is built once, with the builtins (android/parts.py), so that
# build has none of its own, but libc++'s CMake still names a target
# "unwind" to build before it and to link with: an empty interface library
# stands for it.
if(NOT TARGET unwind)
    add_library(unwind INTERFACE)
endif()
