#include "fake_platform/fake_system_property.hpp"

#include <algorithm>
#include <cstring>

#include "platform/system_property.hpp"

namespace pl904_test {

namespace {

struct FakeProperty {
    bool set = false;
    std::string bytes;
    std::string last_name;
};

FakeProperty& fake() {
    static FakeProperty property;
    return property;
}

}  // namespace

void set_property_value(const std::string& bytes) {
    fake().set = true;
    fake().bytes = bytes;
}

void clear_property_value() {
    fake().set = false;
    fake().bytes.clear();
}

const std::string& last_property_name() { return fake().last_name; }

}  // namespace pl904_test

namespace pl904 {

// As the platform layer does on Android: a zero-filled buffer, written by
// the property service (here: the bytes set, at most a buffer's worth and
// without a terminator of their own), read up to its terminator.
std::string get_system_property(const char* name) {
    pl904_test::FakeProperty& property = pl904_test::fake();
    property.last_name = name;
    char value[kPropertyValueMax] = {};
    if (property.set) {
        std::memcpy(value, property.bytes.data(),
                    std::min(property.bytes.size(), kPropertyValueMax));
    }
    return property_value(value);
}

}  // namespace pl904
