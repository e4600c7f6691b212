#pragma once

#include <cstddef>

namespace pl904 {

// Size of a system property value buffer, terminator included.
constexpr std::size_t kPropertyValueMax = 92;

// Copies the value of the named system property into value (which holds
// kPropertyValueMax bytes and is zero-filled by the caller). On Android this
// is the platform's property service; where there is none, no property is
// set and value is left untouched.
void get_system_property(const char* name, char* value);

}  // namespace pl904
