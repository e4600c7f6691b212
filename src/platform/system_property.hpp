#pragma once

// Android's system properties, behind a layer of our own: on Android the
// platform's __system_property_get; elsewhere there are no properties.

#include <cstddef>
#include <cstring>
#include <string>

namespace pl904 {

// Size of a system property value buffer, terminator included (the
// platform's PROP_VALUE_MAX, checked where its header is included).
constexpr std::size_t kPropertyValueMax = 92;

// The value held by a zero-filled buffer of kPropertyValueMax bytes that
// the property service has written into: the bytes up to the first zero
// byte, and never more than kPropertyValueMax - 1.
inline std::string property_value(const char (&buffer)[kPropertyValueMax]) {
    return std::string(buffer, strnlen(buffer, kPropertyValueMax - 1));
}

// The value of the named property; empty when it is unset, and always
// where there is no property service.
std::string get_system_property(const char* name);

}  // namespace pl904
