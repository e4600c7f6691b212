#include "platform/system_property.hpp"

#if defined(__ANDROID__)
#include <sys/system_properties.h>

// The caller's buffer is sized by our own constant; it must be the
// platform's, which every API level since the first has kept at 92.
static_assert(PROP_VALUE_MAX == pl904::kPropertyValueMax,
              "system property values no longer fit the buffer");
#endif

namespace pl904 {

void get_system_property(const char* name, char* value) {
#if defined(__ANDROID__)
    __system_property_get(name, value);
#else
    (void)name;
    (void)value;
#endif
}

}  // namespace pl904
