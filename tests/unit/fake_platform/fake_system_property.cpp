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

void get_system_property(const char* name, char* value) {
    pl904_test::FakeProperty& property = pl904_test::fake();
    property.last_name = name;
    if (!property.set) {
        return;
    }
    std::memcpy(value, property.bytes.data(),
                std::min(property.bytes.size(), kPropertyValueMax));
}

}  // namespace pl904
