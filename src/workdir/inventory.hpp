#pragma once

// The "inventory" member: the bounded walk of the work directory tree.

#include <string>

#include "base/json.hpp"

namespace pl904 {

constexpr unsigned kInventoryNameBound = 2048;
constexpr int kInventoryDepthLimit = 4;
constexpr unsigned long long kInventoryDigestLimit = 16777215;  // 2^24 - 1

// Lists the work directory, the plugin directory's tree and ".vrr_"
// directories down to the depth limit, never following a symbolic link,
// and returns one entry per name whose status could be queried. Raises
// "directory unavailable" when a directory to be listed does not open and
// "inventory exceeds bounded profile" past the name bound.
Json walk_inventory(const std::string& work_dir, const std::string& plugin_dir,
                    JsonAllocator& allocator);

}  // namespace pl904
