#include "profile/path_context.hpp"

#include "main/failure.hpp"

namespace pl904 {
namespace {

struct PathContext {
    std::string root_prefix;
    std::string work_dir;
    std::string plugin_dir;
};

PathContext& path_context() {
    static PathContext context;
    return context;
}

}  // namespace

void set_path_context(const std::string& work_dir) {
    PathContext& context = path_context();
    context.work_dir = work_dir;
    context.plugin_dir = work_dir + "/agent-plugin";
    const std::string data_prefix = system_path("/data/");
    require(context.work_dir.size() >= data_prefix.size() &&
                context.work_dir.compare(0, data_prefix.size(), data_prefix) == 0,
            "profile outside data");
}

const std::string& context_work_dir() { return path_context().work_dir; }

const std::string& context_plugin_dir() { return path_context().plugin_dir; }

std::string system_path(const std::string& absolute_path) {
    return path_context().root_prefix + absolute_path;
}

}  // namespace pl904
