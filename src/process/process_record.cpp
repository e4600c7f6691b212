// One process's identity from /proc/<pid>/: stat (the fields after the last
// ")", which closes a command name that may itself hold spaces and
// parentheses), the first "Uid:" line of status, the exe link (its target's
// identity and its text) and cmdline. A process that exited, a kernel
// thread or one the caller may not inspect leaves preset values; only a
// source over its read limit fails the run. The numbers are read as the C
// library and formatted stream extraction read them, by small readers of
// our own: the program links no iostreams or locales.

#include "process/process_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/decimal.hpp"
#include "io/small_file.hpp"

namespace pl904 {

namespace {

// The read limits of an examined process's files: a longer one fails the
// run ("oversize input").
constexpr std::uint32_t kStatReadLimit = 8192;
constexpr std::uint32_t kStatusReadLimit = 16384;
constexpr std::uint32_t kCmdlineReadLimit = 16384;

bool is_stream_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parent pid word as a C int, as atoi reads it (leading white space, an
// optional sign, decimal digits, 0 without any), but clamped to the int
// range instead of overflowing: the kernel never writes such a value, and
// atoi's overflow is undefined. `word` points into a NUL-terminated text
// at a word's first byte; the reading stops where the word ends (white
// space, or any other byte that is not a digit), so the word is read in
// place, without a copy of its own.
std::int32_t parse_pid_word(const char* word) {
    const long value = std::strtol(word, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(value);
}

// Formatted extraction of one unsigned int from a text stream in the classic
// locale, as both C++ runtimes implement it, over text[at, end): white space
// skipped; an optional sign; decimal digits. Nothing but white space left:
// the stream fails and the value keeps what it held. No digit: fails, 0.
// More than 32 bits: fails, the largest value. A minus sign negates modulo
// 2^32 ("-1" is 4294967295). Digits end at the first other byte, which
// stays for the next extraction. A failed stream reads nothing more.
struct UintExtraction {
    const std::string& text;
    std::size_t at;
    std::size_t end;
    bool failed = false;

    void operator>>(std::uint32_t& value) {
        if (failed) return;
        while (at < end && is_stream_space(text[at])) ++at;
        if (at == end) {
            failed = true;
            return;
        }
        bool negative = false;
        if (text[at] == '+' || text[at] == '-') {
            negative = text[at] == '-';
            ++at;
        }
        std::uint64_t magnitude = 0;
        bool overflow = false;
        const std::size_t digits = at;
        while (at < end && text[at] >= '0' && text[at] <= '9') {
            if (!overflow) {
                magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
                overflow = magnitude > UINT32_MAX;
            }
            ++at;
        }
        if (at == digits) {
            failed = true;
            value = 0;
        } else if (overflow) {
            failed = true;
            value = UINT32_MAX;
        } else {
            const std::uint32_t low = static_cast<std::uint32_t>(magnitude);
            value = negative ? 0u - low : low;
        }
    }
};

}  // namespace

StatFields parse_stat_text(const std::string& text) {
    StatFields fields;
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return fields;
    }
    // The fields begin past the parenthesis and the space that follows it;
    // they are split at white space, and only the first byte of each of
    // the words taken (0, 1 and 19) is kept: the numbers are read in place.
    constexpr std::size_t kWanted = 20;
    std::size_t first_byte[kWanted];
    std::size_t words = 0;
    const std::size_t size = text.size();
    std::size_t i = close + 2;
    while (i < size && words < kWanted) {
        while (i < size && is_stream_space(text[i])) {
            ++i;
        }
        if (i == size) {
            break;
        }
        first_byte[words++] = i;
        while (i < size && !is_stream_space(text[i])) {
            ++i;
        }
    }
    if (words < kWanted) {
        return fields;
    }
    const char* const bytes = text.c_str();
    fields.complete = true;
    fields.state = bytes[first_byte[0]];
    fields.ppid = parse_pid_word(bytes + first_byte[1]);
    fields.startticks = std::strtoull(bytes + first_byte[19], nullptr, 10);
    return fields;
}

StatusUids parse_status_uids(const std::string& text) {
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = text.size();
        }
        if (line_end - line_start >= 4 && text.compare(line_start, 4, "Uid:") == 0) {
            StatusUids uids;
            UintExtraction rest{text, line_start + 4, line_end};
            rest >> uids.uid;
            rest >> uids.euid;
            return uids;
        }
        line_start = line_end + 1;
    }
    return StatusUids();
}

ProcessRecord read_process_record(std::int32_t pid) {
    ProcessRecord record;
    // "/proc/<pid>/" and then each file's name, formed in one buffer.
    char path[32];
    std::memcpy(path, "/proc/", 6);
    char* const file_name = decimal_text(pid, path + 6);
    *file_name = '/';
    std::memcpy(file_name + 1, "stat", sizeof "stat");
    const StatFields fields = parse_stat_text(read_small_file(path, kStatReadLimit));
    if (!fields.complete) {
        return record;
    }
    record.state = fields.state;
    record.ppid = fields.ppid;
    record.startticks = fields.startticks;

    std::memcpy(file_name + 1, "status", sizeof "status");
    const StatusUids uids = parse_status_uids(read_small_file(path, kStatusReadLimit));
    record.uid = uids.uid;
    record.euid = uids.euid;

    std::memcpy(file_name + 1, "exe", sizeof "exe");
    struct stat exe_status;
    if (stat(path, &exe_status) == 0) {
        record.exe_dev = static_cast<std::uint64_t>(exe_status.st_dev);
        record.exe_ino = static_cast<std::uint64_t>(exe_status.st_ino);
    }

    char link[4096];
    const ssize_t n = readlink(path, link, sizeof link);
    if (n >= 0) {
        record.exe_path.assign(link, static_cast<std::size_t>(n));
    }

    std::memcpy(file_name + 1, "cmdline", sizeof "cmdline");
    record.cmdline = read_small_file(path, kCmdlineReadLimit);
    return record;
}

}  // namespace pl904
