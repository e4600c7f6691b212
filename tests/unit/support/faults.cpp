// The fault hooks of faults.hpp: a replacement of the global operator new
// and an fstat that stands in front of the C library's.

#include "support/faults.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace {

long allocations_left = -1;  // -1: no limit
int fstat_lies = 0;

}  // namespace

namespace pl904_test {

void lie_in_next_fstat() { fstat_lies = 1; }

std::string failure_with_allocations(long allowed, const std::function<void()>& call) {
    allocations_left = allowed;
    try {
        call();
    } catch (const std::exception& failure) {
        allocations_left = -1;
        return failure.what();
    }
    allocations_left = -1;
    return "(no failure)";
}

}  // namespace pl904_test

void* operator new(std::size_t size) {
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

// With 64-bit file offsets on a 32-bit C library the declaration of fstat
// names fstat64, and so does this definition.
extern "C" int fstat(int fd, struct stat* status) noexcept {
    using Real = int (*)(int, struct stat*);
    static const Real real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, sizeof(void*) == 4 ? "fstat64" : "fstat"));
    const int result = real(fd, status);
    if (result == 0 && fstat_lies > 0) {
        --fstat_lies;
        status->st_ino += 1;
    }
    return result;
}
