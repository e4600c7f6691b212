// Raising the program's failures (see failure.hpp).

#include "base/failure.hpp"

#include <stdexcept>

namespace pl904 {

void fail(const char* message) { throw std::runtime_error(message); }

void require(bool condition, const char* message) {
    if (!condition) {
        fail(message);
    }
}

}  // namespace pl904
