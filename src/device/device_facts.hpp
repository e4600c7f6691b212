#pragma once

// The six device members of the profile.

#include <string>

#include "base/json.hpp"

namespace pl904 {

// Seconds since boot from the text of the uptime file: its first number as
// strtod reads it, 0 when the text does not begin with one.
double parse_uptime(const std::string& text);

// Appends boot_id, model, mac, uid, uptime and device_id_sha256, in that
// order, to the profile document's root object.
void add_device_facts(JsonDocument& document, const std::string& work_dir);

}  // namespace pl904
