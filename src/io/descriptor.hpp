#pragma once

// The one owner of the program's file descriptors: whatever path a reader,
// a digest or the walk leaves by, a return or a failure passing through,
// the descriptor it opened is closed, and only once.

#include <unistd.h>

namespace pl904 {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Moved out of the function that opened it, the descriptor has one
    // owner still; an owner is never assigned another descriptor.
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Closes the descriptor now; the result of close is of no use here.
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

}  // namespace pl904
