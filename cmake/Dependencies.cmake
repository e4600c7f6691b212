# rapidjson (header-only) and BoringSSL's libcrypto.
#
# The host build takes both from Debian's packages: rapidjson-dev,
# android-libboringssl-dev (headers in /usr/include/android) and
# android-libboringssl (/usr/lib/<triplet>/android/libcrypto.so.0), linked
# by its full path with an rpath. The ARM cross builds and the device builds
# link a static libcrypto.a built from BoringSSL's source for their target,
# which their toolchain file names; any build may give another through the
# two cache variables below.

find_path(PL904_RAPIDJSON_INCLUDE_DIR rapidjson/document.h
    HINTS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# rapidjson lives in /usr/include. A cross compiler must not see the host's
# /usr/include as a whole (its C library headers would shadow the target's),
# so unless the directory is one the compiler searches anyway, the build
# includes a directory holding nothing but a link to rapidjson/.
if(PL904_RAPIDJSON_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    set(_pl904_rapidjson_include "${PL904_RAPIDJSON_INCLUDE_DIR}")
else()
    set(_pl904_rapidjson_include "${CMAKE_BINARY_DIR}/pl904-include/rapidjson-only")
    file(MAKE_DIRECTORY "${_pl904_rapidjson_include}")
    file(CREATE_LINK "${PL904_RAPIDJSON_INCLUDE_DIR}/rapidjson"
        "${_pl904_rapidjson_include}/rapidjson" SYMBOLIC)
endif()

# A toolchain file may name a BoringSSL built from source for its target
# (PL904_BORINGSSL_DIR, holding lib/libcrypto.a and include/: the device
# toolchain's, or scripts/build-boringssl's for the ARM cross builds, which
# so link libcrypto as the device does). A build without one that knows its
# Debian triplet (the host's) defaults to the packaged library; the Android
# NDK sets no library architecture, so there both variables must be given.
if(PL904_BORINGSSL_DIR)
    set(_pl904_crypto_default "${PL904_BORINGSSL_DIR}/lib/libcrypto.a")
    set(_pl904_crypto_include_default "${PL904_BORINGSSL_DIR}/include")
elseif(CMAKE_LIBRARY_ARCHITECTURE)
    set(_pl904_crypto_default "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android/libcrypto.so.0")
    set(_pl904_crypto_include_default "/usr/include/android")
else()
    set(_pl904_crypto_default "")
    set(_pl904_crypto_include_default "")
endif()
set(PL904_CRYPTO_INCLUDE_DIR "${_pl904_crypto_include_default}" CACHE PATH
    "Directory holding BoringSSL's openssl/sha.h")
set(PL904_CRYPTO_LIBRARY "${_pl904_crypto_default}" CACHE FILEPATH
    "BoringSSL libcrypto of the target (shared libcrypto.so.0 or static libcrypto.a)")

if(PL904_BORINGSSL_DIR)
    set(_pl904_crypto_hint "Run ${PL904_BORINGSSL_HINT}, which builds it into ${PL904_BORINGSSL_DIR}.")
else()
    set(_pl904_crypto_hint
        "On Debian, install android-libboringssl-dev and android-libboringssl for the target "
        "architecture (scripts/setup does). The Android NDK sets no library architecture, so "
        "there is no default: pass -DPL904_CRYPTO_INCLUDE_DIR=<BoringSSL source>/include and "
        "-DPL904_CRYPTO_LIBRARY=<BoringSSL built for the device>/libcrypto.a.")
endif()
if(NOT EXISTS "${PL904_CRYPTO_INCLUDE_DIR}/openssl/sha.h")
    message(FATAL_ERROR
        "BoringSSL headers not found: PL904_CRYPTO_INCLUDE_DIR='${PL904_CRYPTO_INCLUDE_DIR}' "
        "holds no openssl/sha.h. " ${_pl904_crypto_hint})
endif()
if(NOT EXISTS "${PL904_CRYPTO_LIBRARY}")
    message(FATAL_ERROR
        "BoringSSL libcrypto not found: PL904_CRYPTO_LIBRARY='${PL904_CRYPTO_LIBRARY}'. "
        ${_pl904_crypto_hint})
elseif(ANDROID AND NOT PL904_CRYPTO_LIBRARY MATCHES "\\.a$")
    # The device has no libcrypto of ours to load: the program must carry it.
    message(FATAL_ERROR
        "The Android build links BoringSSL statically: PL904_CRYPTO_LIBRARY must name a "
        "libcrypto.a built for the device, not '${PL904_CRYPTO_LIBRARY}'.")
endif()

add_library(pl904_rapidjson INTERFACE)
target_include_directories(pl904_rapidjson SYSTEM INTERFACE "${_pl904_rapidjson_include}")
add_library(pl904::rapidjson ALIAS pl904_rapidjson)

add_library(pl904_crypto INTERFACE)
# BoringSSL's headers are put ahead of any other openssl/ headers.
target_include_directories(pl904_crypto SYSTEM BEFORE INTERFACE "${PL904_CRYPTO_INCLUDE_DIR}")
if(PL904_CRYPTO_LIBRARY)
    target_link_libraries(pl904_crypto INTERFACE "${PL904_CRYPTO_LIBRARY}")
endif()
add_library(pl904::crypto ALIAS pl904_crypto)

# A shared libcrypto is found at run time through the run path of every
# executable that links it (the program, its tests and tools alike): the
# directory goes into the default build and install RPATH of all targets,
# so no target has to ask for it. A static libcrypto needs none.
get_filename_component(PL904_CRYPTO_LIBRARY_DIR "${PL904_CRYPTO_LIBRARY}" DIRECTORY)
if(PL904_CRYPTO_LIBRARY MATCHES "\\.so")
    set(PL904_CRYPTO_RPATH "${PL904_CRYPTO_LIBRARY_DIR}")
    list(APPEND CMAKE_BUILD_RPATH "${PL904_CRYPTO_RPATH}")
    list(APPEND CMAKE_INSTALL_RPATH "${PL904_CRYPTO_RPATH}")
else()
    set(PL904_CRYPTO_RPATH "")
endif()
