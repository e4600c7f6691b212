// SHA-256 digests of files with BoringSSL, streamed in 8192-byte chunks and
// capped at 32 MiB. Opened without blocking: a FIFO without a writer reads
// as empty instead of stalling the run.

#include "io/digest.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/decimal.hpp"
#include "io/descriptor.hpp"

namespace pl904 {

namespace {

constexpr std::uint32_t kDigestCap = 33554432;  // 32 MiB

// O_NONBLOCK: a FIFO without a writer opens and reads as empty instead of
// stalling the run; it changes nothing for regular files.
constexpr int kDigestOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The two lowercase hexadecimal digits of every byte value, high first.
struct HexPairs {
    char digits[512];
    constexpr HexPairs() : digits() {
        constexpr char kHex[] = "0123456789abcdef";
        for (int byte = 0; byte < 256; ++byte) {
            digits[2 * byte] = kHex[byte >> 4];
            digits[2 * byte + 1] = kHex[byte & 0x0f];
        }
    }
};
constexpr HexPairs kHexPairs;

// Digests what the descriptor reads; the empty text for a descriptor that
// did not open.
Sha256Text digest_of(const Descriptor& file) {
    Sha256Text text;
    if (!file.is_open()) {
        return text;
    }
    // BoringSSL picks its SHA-256 code (integer, NEON or the ARMv8
    // instructions) by the CPU capabilities it detects. The static
    // libcrypto of the device has no library constructor: this call runs
    // the detection (a shared libcrypto's constructor has run it already,
    // and the call does nothing); the library's own once-guard makes any
    // later call a no-op, and the flag saves even that for every digest
    // after the first.
    static bool crypto_initialized = false;
    if (!crypto_initialized) {
        CRYPTO_library_init();
        crypto_initialized = true;
    }
    SHA256_CTX context;
    SHA256_Init(&context);
    std::uint32_t count = 0;
    unsigned char chunk[8192];
    for (;;) {
        const ssize_t n = read(file.get(), chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        count += static_cast<std::uint32_t>(n);
        if (count > kDigestCap) {
            return text;
        }
        SHA256_Update(&context, chunk, static_cast<std::size_t>(n));
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &context);

    static_assert(sizeof text.digits == 2 * SHA256_DIGEST_LENGTH, "two digits per byte");
    for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        std::memcpy(text.digits + 2 * i, kHexPairs.digits + 2 * digest[i], 2);
    }
    text.size = sizeof text.digits;
    return text;
}

std::string as_string(const Sha256Text& text) { return std::string(text.digits, text.size); }

}  // namespace

std::string sha256_file_hex(const std::string& path) {
    // The path may lead anywhere through its links, and the program often
    // runs as root: opening a device node can have effects of its own (a
    // watchdog, a modem). So the object is first only located (O_PATH opens
    // nothing), its type checked, and then that same object, not the path
    // again, opened for reading through the descriptor's link in /proc: a
    // link swapped in between cannot get a device opened either. The type
    // comes from stat of that link, which kernels before 3.6 allow where
    // fstat of an O_PATH descriptor fails.
    const Descriptor place(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!place.is_open()) {
        return std::string();
    }
    char same_object[32];
    std::memcpy(same_object, "/proc/self/fd/", 14);
    *decimal_text(static_cast<std::uint32_t>(place.get()), same_object + 14) = '\0';
    struct stat status;
    if (stat(same_object, &status) != 0 || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return std::string();
    }
    return as_string(digest_of(Descriptor(open(same_object, kDigestOpenFlags))));
}

Sha256Text sha256_entry_text(int directory_fd, const char* name) {
    return digest_of(Descriptor(openat(directory_fd, name, kDigestOpenFlags | O_NOFOLLOW)));
}

std::string sha256_entry_hex(int directory_fd, const std::string& name) {
    return as_string(sha256_entry_text(directory_fd, name.c_str()));
}

}  // namespace pl904
