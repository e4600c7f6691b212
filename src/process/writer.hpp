#pragma once

// The writer search: the nearest ancestor of this program, its parent
// first, whose executable lies below the work directory and bears one of
// the accepted names; and the "writer" member that reports it.

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "process/process_record.hpp"

namespace pl904 {

// The most processes examined on the way up from the parent.
constexpr int kWriterSearchBound = 24;

// The executable names accepted as the writer process.
extern const char* const kAcceptedWriterNames[3];

// The outcome of the writer search: pid 0, the preset record and no digest
// when no ancestor was accepted.
struct WriterSearch {
    std::int32_t pid = 0;
    ProcessRecord record;
    std::string exe_sha256;  // of the file /proc/<pid>/exe leads to
};

// Whether an executable path lies below work_dir + "/" and its last
// component is one of the accepted names.
bool is_accepted_writer(const std::string& exe_path, const std::string& work_dir);

// The digest of the file that a process runs, through its /proc link (not
// through the link's text, which may name a file replaced since).
std::string exe_digest(std::int32_t pid);

// Walks the ancestors, parent first, up to the search bound, and returns the
// first accepted one with the digest of its executable, taken once the
// search has ended.
WriterSearch find_writer(const std::string& work_dir);

// The "writer" member, formatted from the search.
Json writer_member(const WriterSearch& writer, JsonAllocator& allocator);

}  // namespace pl904
