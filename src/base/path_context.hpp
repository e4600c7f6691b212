#pragma once

// The path context and the work directory rule. The process-wide context
// holds the root prefix for system paths (always empty), the work
// directory exactly as given on the command line and the plugin directory
// derived from it; it is set once, at the start of a profile run, and only
// read afterwards. Paths are joined by plain concatenation and never
// resolved or normalised: a work directory ending in "/" gives "//" after it,
// which the file system reads as one separator.

#include <string>

namespace pl904 {

// Records the work directory and the plugin directory (work directory +
// "/agent-plugin"), then applies the work directory rule: raises "profile
// outside data" unless the text begins with "/data/". The rule looks at the
// text alone; the directory need not exist.
void set_path_context(const std::string& work_dir);

const std::string& context_work_dir();
const std::string& context_plugin_dir();

// The root prefix followed by the absolute system path.
std::string system_path(const std::string& absolute_path);

// Whether text begins with prefix, byte for byte, letter case significant:
// the one prefix test of the work directory rule, the writer's place and
// the plugin tree.
bool begins_with(const std::string& text, const std::string& prefix);

}  // namespace pl904
