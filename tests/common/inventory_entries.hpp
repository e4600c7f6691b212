#pragma once

// Reading a parsed profile's inventory in the tests.

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace pl904_test {

inline std::string as_string(const rapidjson::Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// The paths of the inventory's entries, in their order.
inline std::vector<std::string> inventory_paths(const rapidjson::Value& inventory) {
    std::vector<std::string> paths;
    for (const rapidjson::Value& entry : inventory.GetArray()) paths.push_back(as_string(entry["path"]));
    return paths;
}

// The entry of the inventory with exactly this path, or nullptr.
inline const rapidjson::Value* find_entry(const rapidjson::Value& inventory,
                                          const std::string& path) {
    for (const rapidjson::Value& entry : inventory.GetArray()) {
        if (as_string(entry["path"]) == path) return &entry;
    }
    return nullptr;
}

}  // namespace pl904_test
