#include "main/failure.hpp"

#include <stdexcept>

namespace pl904 {

void require(bool condition, const char* message) {
    if (!condition) {
        throw std::runtime_error(message);
    }
}

}  // namespace pl904
