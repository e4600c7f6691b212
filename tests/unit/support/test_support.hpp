#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/files.hpp"  // the file-system helpers, shared with the e2e suite

namespace pl904_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string at(const std::string& name) const;

private:
    std::string path_;
};

// The message of the failure that the call raises, or "(no failure)" when
// it returns: what the program's failure line would carry.
std::string failure_of(const std::function<void()>& call);

// The number of file descriptors the process holds open now.
int open_descriptor_count();

// Fails the test when, as the object goes, the process holds another number
// of descriptors than when it was made: whatever ran in between left one
// open (or closed one it did not own).
class DescriptorsKept {
public:
    explicit DescriptorsKept(std::string what = "");
    ~DescriptorsKept();
    DescriptorsKept(const DescriptorsKept&) = delete;
    DescriptorsKept& operator=(const DescriptorsKept&) = delete;

private:
    std::string what_;
    int before_;
};

// SHA-256 of bytes in memory as lowercase hexadecimal, by the crypto
// library's one-shot call.
std::string one_shot_sha256_hex(const std::string& bytes);

// Bytes 0..size-1 of a fixed pattern in which every byte value occurs and
// no 4096- or 8192-byte block repeats the one before it.
std::string patterned_bytes(std::size_t size);

}  // namespace pl904_test
