#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pl904_test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("test set-up: " + what + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/pl904-unit-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        fail("mkdtemp " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    try {
        pl904_test::remove_tree(path_);
    } catch (const std::exception&) {
        // What is left in the temporary directory does no harm.
    }
}

std::string TempDir::at(const std::string& name) const { return path_ + "/" + name; }

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

int open_descriptor_count() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        fail("opendir /proc/self/fd");
    }
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            ++count;
        }
    }
    closedir(directory);
    return count;
}

DescriptorsKept::DescriptorsKept(std::string what)
    : what_(std::move(what)), before_(open_descriptor_count()) {}

DescriptorsKept::~DescriptorsKept() {
    EXPECT_EQ(open_descriptor_count(), before_) << "a descriptor was left open " << what_;
}

std::string one_shot_sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string text;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
        text += pair;
    }
    return text;
}

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 251 term shifts the 256-byte cycle, so no block of a
        // power-of-two size repeats the block before it.
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

}  // namespace pl904_test
