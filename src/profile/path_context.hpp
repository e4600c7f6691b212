#pragma once

#include <string>

// Process-wide path context: the root prefix for system paths (always empty),
// the work directory exactly as given on the command line, and the plugin
// directory derived from it. Set once at the start of a profile run.
namespace pl904 {

// Records the work directory and the plugin directory, then applies the
// work directory rule: raises "profile outside data" unless the work
// directory text begins with "/data/".
void set_path_context(const std::string& work_dir);

const std::string& context_work_dir();
const std::string& context_plugin_dir();

// The root prefix followed by the absolute system path.
std::string system_path(const std::string& absolute_path);

}  // namespace pl904
