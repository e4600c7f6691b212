#include "process/writer.hpp"

#include <unistd.h>

#include <cstring>

#include "io/digest.hpp"

namespace pl904 {

const char* const kAcceptedWriterNames[3] = {"agent_host1", "agent_run2", "agent.bin"};

bool is_accepted_writer(const std::string& exe_path, const std::string& work_dir) {
    const std::string place = work_dir + "/";
    if (exe_path.size() < place.size() || exe_path.compare(0, place.size(), place) != 0) {
        return false;
    }
    const std::size_t slash = exe_path.rfind('/');
    const std::string name =
        slash == std::string::npos ? exe_path : exe_path.substr(slash + 1);
    for (const char* accepted : kAcceptedWriterNames) {
        if (name.size() == std::strlen(accepted) && name.compare(accepted) == 0) {
            return true;
        }
    }
    return false;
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
    add_member(member, "pid", Json(static_cast<int>(writer.pid)), allocator);
    add_member(member, "uid", Json(static_cast<unsigned>(record.uid)), allocator);
    add_member(member, "euid", Json(static_cast<unsigned>(record.euid)), allocator);
    add_member(member, "exe_dev", Json(static_cast<std::uint64_t>(record.exe_dev)), allocator);
    add_member(member, "exe_ino", Json(static_cast<std::uint64_t>(record.exe_ino)), allocator);
    add_member(member, "startticks", Json(static_cast<std::uint64_t>(record.startticks)),
               allocator);
    add_member(member, "exe_path", json_string(record.exe_path, allocator), allocator);
    std::string digest;
    if (writer.pid >= 2) {
        digest = sha256_file_hex("/proc/" + std::to_string(writer.pid) + "/exe");
    }
    add_member(member, "exe_sha256", json_string(digest, allocator), allocator);
    return member;
}

}  // namespace pl904
