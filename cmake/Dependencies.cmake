# rapidjson (header-only) and BoringSSL's libcrypto.
#
# On Debian both come from packages: rapidjson-dev, android-libboringssl-dev
# (headers in /usr/include/android) and android-libboringssl for the target
# architecture (/usr/lib/<triplet>/android/libcrypto.so.0). The -dev package
# exists for one architecture at a time, so the library of the target triplet
# is linked by its full path, with an rpath, and the headers come from
# whichever -dev package is installed. The Android build passes a static
# libcrypto built for the device through the same two cache variables.

find_path(PL904_RAPIDJSON_INCLUDE_DIR rapidjson/document.h
    HINTS /usr/include REQUIRED)

if(CMAKE_LIBRARY_ARCHITECTURE)
    set(_pl904_crypto_default "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android/libcrypto.so.0")
else()
    set(_pl904_crypto_default "")
endif()
set(PL904_CRYPTO_INCLUDE_DIR "/usr/include/android" CACHE PATH
    "Directory holding BoringSSL's openssl/sha.h")
set(PL904_CRYPTO_LIBRARY "${_pl904_crypto_default}" CACHE FILEPATH
    "BoringSSL libcrypto of the target (shared libcrypto.so.0 or static libcrypto.a)")

if(NOT EXISTS "${PL904_CRYPTO_INCLUDE_DIR}/openssl/sha.h")
    message(FATAL_ERROR "BoringSSL headers not found in ${PL904_CRYPTO_INCLUDE_DIR}")
endif()
if(NOT EXISTS "${PL904_CRYPTO_LIBRARY}")
    message(FATAL_ERROR "BoringSSL libcrypto not found: '${PL904_CRYPTO_LIBRARY}'")
endif()

add_library(pl904_rapidjson INTERFACE)
target_include_directories(pl904_rapidjson SYSTEM INTERFACE "${PL904_RAPIDJSON_INCLUDE_DIR}")
add_library(pl904::rapidjson ALIAS pl904_rapidjson)

add_library(pl904_crypto INTERFACE)
# BoringSSL's headers are put ahead of any other openssl/ headers.
target_include_directories(pl904_crypto SYSTEM BEFORE INTERFACE "${PL904_CRYPTO_INCLUDE_DIR}")
target_link_libraries(pl904_crypto INTERFACE "${PL904_CRYPTO_LIBRARY}")
add_library(pl904::crypto ALIAS pl904_crypto)

get_filename_component(PL904_CRYPTO_LIBRARY_DIR "${PL904_CRYPTO_LIBRARY}" DIRECTORY)
if(PL904_CRYPTO_LIBRARY MATCHES "\\.so")
    set(PL904_CRYPTO_RPATH "${PL904_CRYPTO_LIBRARY_DIR}")
else()
    set(PL904_CRYPTO_RPATH "")
endif()
