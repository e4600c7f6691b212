#pragma once

#include <string>

// A substitute for the platform's system property layer, linked into the
// device facts tests instead of the real one. The value set here is what
// the property service writes into the layer's buffer, byte for byte and
// without a terminator of its own.
namespace pl904_test {

// The bytes the next property queries deliver (at most the size of the
// caller's buffer is copied).
void set_property_value(const std::string& bytes);

// No property is set: the buffer is left untouched.
void clear_property_value();

// The name asked for by the last query, empty before the first one.
const std::string& last_property_name();

}  // namespace pl904_test
