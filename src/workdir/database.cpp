// The "database" member: one lstat of the work directory's agent.db, which
// is never opened (so its permissions do not matter) and never followed (a
// link to a regular file is no database file). The numbers always come from
// the status record, zero-filled first, whatever the query gave.

#include "workdir/database.hpp"

#include <sys/stat.h>

#include <cstring>

namespace pl904 {

DatabaseFacts database_facts(const std::string& work_dir) {
    const std::string path = work_dir + "/agent.db";
    struct stat status;
    std::memset(&status, 0, sizeof status);
    const bool queried = lstat(path.c_str(), &status) == 0;
    DatabaseFacts facts;
    facts.present = queried && (status.st_mode & S_IFMT) == S_IFREG;
    facts.uid = static_cast<std::uint32_t>(status.st_uid);
    facts.gid = static_cast<std::uint32_t>(status.st_gid);
    facts.ino = static_cast<std::uint64_t>(status.st_ino);
    facts.dev = static_cast<std::uint64_t>(status.st_dev);
    return facts;
}

Json database_member(const DatabaseFacts& facts, JsonAllocator& allocator) {
    Json member(rapidjson::kObjectType);
    add_member(member, "present", Json(facts.present), allocator);
    add_member(member, "uid", Json(facts.uid), allocator);
    add_member(member, "gid", Json(facts.gid), allocator);
    add_member(member, "ino", Json(facts.ino), allocator);
    add_member(member, "dev", Json(facts.dev), allocator);
    return member;
}

}  // namespace pl904
