#pragma once

// Failure model: every failure of a run is a std::runtime_error carrying one
// fixed message, raised where the problem is found and caught only in main.
namespace pl904 {

// Raises std::runtime_error(message) unless condition holds.
void require(bool condition, const char* message);

}  // namespace pl904
