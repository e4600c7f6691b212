#include "platform/system_property.hpp"

#if defined(__ANDROID__)
// Provided by the platform's libc on every API level this program supports.
extern "C" int __system_property_get(const char* name, char* value);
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
