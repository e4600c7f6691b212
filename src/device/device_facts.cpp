// The device members: boot id, product model, a hardware address (eth0's,
// else wlan0's), the real user id, the uptime and the digest of the work
// directory's .deviceID. A missing source is never a failure: it gives an
// empty text or 0. Addresses and the boot id are taken as read, only their
// line ends trimmed; the model is not trimmed at all.

#include "device/device_facts.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "base/json.hpp"
#include "base/path_context.hpp"
#include "io/digest.hpp"
#include "io/small_file.hpp"
#include "platform/system_property.hpp"

namespace pl904 {

namespace {

// The read limits of the device's small files: the boot id and the address
// files, and /proc/uptime. A longer one fails the run ("oversize input").
constexpr std::uint32_t kIdFileReadLimit = 80;
constexpr std::uint32_t kUptimeReadLimit = 128;

std::string read_trimmed(const char* absolute_path) {
    return trim_line_end(read_small_file(system_path(absolute_path), kIdFileReadLimit));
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

    add_member(document, "model", json_string(get_system_property("ro.product.model"), allocator),
               allocator);

    std::string mac = read_trimmed("/sys/class/net/eth0/address");
    if (mac.empty()) {
        mac = read_trimmed("/sys/class/net/wlan0/address");
    }
    add_member(document, "mac", json_string(mac, allocator), allocator);

    add_member(document, "uid", Json(static_cast<std::uint32_t>(getuid())), allocator);

    const double uptime =
        parse_uptime(read_small_file(system_path("/proc/uptime"), kUptimeReadLimit));
    add_member(document, "uptime", Json(uptime), allocator);

    add_member(document, "device_id_sha256",
               json_string(sha256_file_hex(work_dir + "/.deviceID"), allocator), allocator);
}

}  // namespace pl904
