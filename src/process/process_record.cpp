#include "process/process_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <locale>
#include <sstream>
#include <vector>

#include "io/small_file.hpp"

namespace pl904 {

namespace {

bool is_stream_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first `wanted` words of text[begin, end).
std::vector<std::string> split_words(const std::string& text, std::size_t begin,
                                     std::size_t wanted) {
    std::vector<std::string> words;
    std::size_t i = begin;
    while (i < text.size() && words.size() < wanted) {
        while (i < text.size() && is_stream_space(text[i])) {
            ++i;
        }
        if (i == text.size()) {
            break;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_stream_space(text[i])) {
            ++i;
        }
        words.emplace_back(text, start, i - start);
    }
    return words;
}

}  // namespace

StatFields parse_stat_text(const std::string& text) {
    StatFields fields;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return fields;
    }
    // The fields begin past the parenthesis and the space that follows it.
    const std::size_t begin = close + 2;
    const std::vector<std::string> words = split_words(text, begin, 20);
    if (words.size() < 20) {
        return fields;
    }
    fields.complete = true;
    fields.state = words[0][0];
    fields.ppid = static_cast<std::int32_t>(std::atoi(words[1].c_str()));
    fields.startticks = std::strtoull(words[19].c_str(), nullptr, 10);
    return fields;
}

StatusUids parse_status_uids(const std::string& text) {
    StatusUids uids;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = text.size();
        }
        if (text.compare(line_start, 4, "Uid:") == 0 && line_end - line_start >= 4) {
            std::istringstream rest(text.substr(line_start + 4, line_end - line_start - 4));
            rest.imbue(std::locale::classic());
            unsigned int value = kUnreadUid;
            if (rest >> value) {
                uids.uid = value;
            } else {
                // A failed conversion stores 0 unless nothing but white
                // space remained; the stream is then failed for good.
                uids.uid = value;
                return uids;
            }
            value = kUnreadUid;
            rest >> value;
            uids.euid = value;
            return uids;
        }
        line_start = line_end + 1;
    }
    return uids;
}

ProcessRecord read_process_record(std::int32_t pid) {
    ProcessRecord record;
    const std::string base = "/proc/" + std::to_string(pid);

    const StatFields fields = parse_stat_text(read_small_file(base + "/stat", 8192));
    if (!fields.complete) {
        return record;
    }
    record.state = fields.state;
    record.ppid = fields.ppid;
    record.startticks = fields.startticks;

    const StatusUids uids = parse_status_uids(read_small_file(base + "/status", 16384));
    record.uid = uids.uid;
    record.euid = uids.euid;

    const std::string exe = base + "/exe";
    struct stat exe_status;
    if (stat(exe.c_str(), &exe_status) == 0) {
        record.exe_dev = static_cast<std::uint64_t>(exe_status.st_dev);
        record.exe_ino = static_cast<std::uint64_t>(exe_status.st_ino);
    }

    char link[4096];
    const ssize_t n = readlink(exe.c_str(), link, sizeof link);
    if (n >= 0) {
        record.exe_path.assign(link, static_cast<std::size_t>(n));
    }

    record.cmdline = read_small_file(base + "/cmdline", 16384);
    return record;
}

}  // namespace pl904
