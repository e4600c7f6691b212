// The system property layer (see system_property.hpp).

#include "platform/system_property.hpp"

#if defined(__ANDROID__)
#include <sys/system_properties.h>

// The buffer is sized by our own constant; it must be the platform's, which
// every API level since the first has kept at 92.
static_assert(PROP_VALUE_MAX == pl904::kPropertyValueMax,
              "system property values no longer fit the buffer");
#endif

namespace pl904 {

std::string get_system_property(const char* name) {
#if defined(__ANDROID__)
    char value[kPropertyValueMax] = {};
    // An unset property leaves the buffer as it was; the length returned
    // says nothing more than the terminator does.
    __system_property_get(name, value);
    return property_value(value);
#else
    (void)name;
    return std::string();
#endif
}

}  // namespace pl904
