// The writer search and the "writer" member (see writer.hpp). Acceptance
// looks at the text of each process's exe link alone, compared byte for
// byte as it stands: nothing is resolved, and the command line, the state
// and the user ids play no part. pids 0 and 1 are never examined; a
// process whose stat could not be read (ppid 0) ends the walk.

#include "process/writer.hpp"

#include <unistd.h>

#include <cstring>

#include "base/decimal.hpp"
#include "base/path_context.hpp"
#include "io/digest.hpp"

namespace pl904 {

const char* const kAcceptedWriterNames[3] = {"agent_host1", "agent_run2", "agent.bin"};

bool is_accepted_writer(const std::string& exe_path, const std::string& work_dir) {
    // Below work_dir + "/": compared in place, without forming that text.
    const std::size_t size = work_dir.size();
    if (!begins_with(exe_path, work_dir) || exe_path.size() == size || exe_path[size] != '/') {
        return false;
    }
    const std::size_t name = exe_path.rfind('/') + 1;
    for (const char* accepted : kAcceptedWriterNames) {
        if (exe_path.compare(name, std::string::npos, accepted) == 0) {
            return true;
        }
    }
    return false;
}

std::string exe_digest(std::int32_t pid) {
    char path[32];
    std::memcpy(path, "/proc/", 6);
    std::memcpy(decimal_text(pid, path + 6), "/exe", sizeof "/exe");
    return sha256_file_hex(path);
}

WriterSearch find_writer(const std::string& work_dir) {
    WriterSearch found;
    std::int32_t pid = static_cast<std::int32_t>(getppid());
    if (pid < 2) {
        return found;
    }
    for (int examined = 1;; ++examined) {
        ProcessRecord record = read_process_record(pid);
        if (is_accepted_writer(record.exe_path, work_dir)) {
            found.pid = pid;
            found.record = std::move(record);
            found.exe_sha256 = exe_digest(pid);
            return found;
        }
        if (examined == kWriterSearchBound || record.ppid <= 1) {
            return found;
        }
        pid = record.ppid;
    }
}

Json writer_member(const WriterSearch& writer, JsonAllocator& allocator) {
    const ProcessRecord& record = writer.record;
    Json member(rapidjson::kObjectType);
    add_member(member, "pid", Json(writer.pid), allocator);
    add_member(member, "uid", Json(record.uid), allocator);
    add_member(member, "euid", Json(record.euid), allocator);
    add_member(member, "exe_dev", Json(record.exe_dev), allocator);
    add_member(member, "exe_ino", Json(record.exe_ino), allocator);
    add_member(member, "startticks", Json(record.startticks), allocator);
    add_member(member, "exe_path", json_string(record.exe_path, allocator), allocator);
    add_member(member, "exe_sha256", json_string(writer.exe_sha256, allocator), allocator);
    return member;
}

}  // namespace pl904
