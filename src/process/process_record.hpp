#pragma once

// Process records read from /proc, and the pure parsers of its stat and
// status texts.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pl904 {

// A user id that could not be read.
constexpr std::uint32_t kUnreadUid = 999999;

// One process's identity as read from /proc/<pid>/.
struct ProcessRecord {
    std::uint64_t startticks = 0;
    std::int32_t ppid = 0;
    char state = 0;
    std::uint32_t uid = kUnreadUid;
    std::uint32_t euid = kUnreadUid;
    std::uint64_t exe_dev = 0;
    std::uint64_t exe_ino = 0;
    std::string exe_path;
    std::string cmdline;
};

// The fields taken from a /proc/<pid>/stat text.
struct StatFields {
    bool complete = false;  // 20 or more words after the command name
    char state = 0;
    std::int32_t ppid = 0;
    std::uint64_t startticks = 0;
};

// Parses a stat text: the fields after the last ")" are split at white
// space; with fewer than 20 words nothing is taken.
StatFields parse_stat_text(const std::string& text);

// The real and effective user ids of the first line of a status text that
// begins with "Uid:", read as formatted stream extraction reads two
// unsigned numbers; each keeps 999999 when it is not read.
struct StatusUids {
    std::uint32_t uid = kUnreadUid;
    std::uint32_t euid = kUnreadUid;
};
StatusUids parse_status_uids(const std::string& text);

// Reads the record of a process from /proc/<pid>/stat, status, exe and
// cmdline. Unreadable sources leave preset values; a source over its read
// limit raises "oversize input".
ProcessRecord read_process_record(std::int32_t pid);

}  // namespace pl904
