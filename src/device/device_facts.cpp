#include "device/device_facts.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "io/digest.hpp"
#include "io/small_file.hpp"
#include "platform/system_property.hpp"
#include "profile/json.hpp"
#include "profile/path_context.hpp"

namespace pl904 {

namespace {

std::string read_trimmed(const char* absolute_path) {
    return trim_line_end(read_small_file(system_path(absolute_path), 80));
}

std::string product_model() {
    char value[kPropertyValueMax];
    std::memset(value, 0, sizeof value);
    get_system_property("ro.product.model", value);
    return std::string(value, strnlen(value, kPropertyValueMax - 1));
}

}  // namespace

double parse_uptime(const std::string& text) {
    // The file content may hold NUL bytes; strtod sees the text up to the
    // first one, as it would in a C buffer.
    return std::strtod(text.c_str(), nullptr);
}

void add_device_facts(JsonDocument& document, const std::string& work_dir) {
    JsonAllocator& allocator = document.GetAllocator();

    add_member(document, "boot_id",
               json_string(read_trimmed("/proc/sys/kernel/random/boot_id"), allocator),
               allocator);

    add_member(document, "model", json_string(product_model(), allocator), allocator);

    std::string mac = read_trimmed("/sys/class/net/eth0/address");
    if (mac.empty()) {
        mac = read_trimmed("/sys/class/net/wlan0/address");
    }
    add_member(document, "mac", json_string(mac, allocator), allocator);

    add_member(document, "uid", Json(static_cast<unsigned>(getuid())), allocator);

    const double uptime = parse_uptime(read_small_file(system_path("/proc/uptime"), 128));
    add_member(document, "uptime", Json(uptime), allocator);

    add_member(document, "device_id_sha256",
               json_string(sha256_file_hex(work_dir + "/.deviceID"), allocator), allocator);
}

}  // namespace pl904
