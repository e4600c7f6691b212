// The path context and the work directory rule (see path_context.hpp).

#include "base/path_context.hpp"

#include "base/failure.hpp"

namespace pl904 {
namespace {

struct PathContext {
    std::string root_prefix;
    std::string work_dir;
    std::string plugin_dir;
};

// An object of the namespace rather than a function's static: the first
// use of such a static goes through the C++ runtime's initialisation guard,
// a lock and a condition variable that the program has no other use for.
PathContext process_context;

PathContext& path_context() { return process_context; }

}  // namespace

void set_path_context(const std::string& work_dir) {
    PathContext& context = path_context();
    context.work_dir = work_dir;
    context.plugin_dir = work_dir + "/agent-plugin";
    require(begins_with(context.work_dir, system_path("/data/")), kOutsideData);
}

const std::string& context_work_dir() { return path_context().work_dir; }

const std::string& context_plugin_dir() { return path_context().plugin_dir; }

std::string system_path(const std::string& absolute_path) {
    return path_context().root_prefix + absolute_path;
}

bool begins_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace pl904
