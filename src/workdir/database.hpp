#pragma once

// The work directory's database file, as one status query sees it.

#include <cstdint>
#include <string>

#include "base/json.hpp"

namespace pl904 {

// The status of the work directory's database file, from one lstat.
struct DatabaseFacts {
    bool present = false;  // the object is a regular file
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t ino = 0;
    std::uint64_t dev = 0;
};

DatabaseFacts database_facts(const std::string& work_dir);

// The "database" member: present, uid, gid, ino, dev.
Json database_member(const DatabaseFacts& facts, JsonAllocator& allocator);

}  // namespace pl904
