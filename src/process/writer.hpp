#pragma once

#include <cstdint>
#include <string>

#include "process/process_record.hpp"
#include "profile/json.hpp"

namespace pl904 {

// The most processes examined on the way up from the parent.
constexpr int kWriterSearchBound = 24;

// The executable names accepted as the writer process.
extern const char* const kAcceptedWriterNames[3];

// The outcome of the writer search: pid 0 and the preset record when no
// ancestor was accepted.
struct WriterSearch {
    std::int32_t pid = 0;
    ProcessRecord record;
};

// Whether an executable path lies below work_dir + "/" and its last
// component is one of the accepted names.
bool is_accepted_writer(const std::string& exe_path, const std::string& work_dir);

// Walks the ancestors, parent first, up to the search bound, and returns the
// first accepted one.
WriterSearch find_writer(const std::string& work_dir);

// The "writer" member; the executable digest is taken here, through
// /proc/<pid>/exe, when a writer was found.
Json writer_member(const WriterSearch& writer, JsonAllocator& allocator);

}  // namespace pl904
