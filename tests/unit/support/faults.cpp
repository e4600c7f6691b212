// The fault hooks of faults.hpp: a replacement of the global operator new
// and an fstat that stands in front of the C library's.

#include "support/faults.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

namespace {

long allocations_left = -1;  // -1: no limit
bool fstat_lies = false;
pl904_test::StatusField lied_field = pl904_test::StatusField::inode;
std::function<void(int)> fstat_action;

}  // namespace

namespace pl904_test {

void lie_in_next_fstat(StatusField field) {
    fstat_lies = true;
    lied_field = field;
}

void before_next_fstat_returns(std::function<void(int fd)> action) {
    fstat_action = std::move(action);
}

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
    if (result != 0) return result;
    if (fstat_lies) {
        fstat_lies = false;
        if (lied_field == pl904_test::StatusField::inode) {
            status->st_ino += 1;
        } else {
            status->st_dev += 1;
        }
    }
    if (fstat_action) {
        // Disarmed first: the action may itself call fstat.
        const std::function<void(int)> action = std::move(fstat_action);
        fstat_action = nullptr;
        action(fd);
    }
    return result;
}
