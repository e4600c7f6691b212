#include "profile/profile.hpp"

#include <unistd.h>

#include <cstdio>

#include "device/device_facts.hpp"
#include "process/writer.hpp"
#include "profile/json.hpp"
#include "profile/path_context.hpp"
#include "workdir/database.hpp"
#include "workdir/inventory.hpp"

namespace pl904 {

std::string profile_json(const std::string& work_dir_argument, const std::string& sn) {
    set_path_context(work_dir_argument);
    const std::string& work_dir = context_work_dir();

    rapidjson::Document document(rapidjson::kObjectType);
    JsonAllocator& allocator = document.GetAllocator();

    add_member(document, "schema", json_string("pelr904-preparation-profile-v1", allocator),
               allocator);
    add_member(document, "sn", json_string(sn, allocator), allocator);
    add_member(document, "work_dir", json_string(work_dir, allocator), allocator);

    add_device_facts(document, work_dir);

    const WriterSearch writer = find_writer(work_dir);
    add_member(document, "writer", writer_member(writer, allocator), allocator);

    const DatabaseFacts database = database_facts(work_dir);
    add_member(document, "database", database_member(database, allocator), allocator);

    add_member(document, "inventory",
               walk_inventory(work_dir, context_plugin_dir(), allocator), allocator);

    const bool supported = writer.pid >= 2 && getuid() == 0 && writer.record.uid == 0 &&
                           database.present && database.uid == 0;
    add_member(document, "caller_root_owner0_supported", Json(supported), allocator);

    return serialize_json(document);
}

void build_profile(const std::string& work_dir, const std::string& sn) {
    const std::string json = profile_json(work_dir, sn);
    std::printf("PL904_PROFILE_JSON=%s\n", json.c_str());
}

}  // namespace pl904
