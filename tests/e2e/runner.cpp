// Running the program under test: its command (natively or through the
// emulator wrapper, which execs the emulator so the pid stays), its
// ancestors, user and limits, standard output and error gathered apart,
// and a deadline after which the whole process group is killed. The
// outcome is checked byte for byte, and the outcome line also by
// tools/check-profile, the tool the program's users run on captured lines.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "harness_internal.hpp"

namespace e2e {

std::string memcheck_log_pattern() { return paths().dir + "/log/memcheck.%p"; }

void remove_memcheck_logs() {
    DIR* logs = opendir((paths().dir + "/log").c_str());
    if (logs == nullptr) return;
    while (const dirent* entry = readdir(logs)) {
        if (std::strncmp(entry->d_name, "memcheck.", 9) == 0) {
            unlinkat(dirfd(logs), entry->d_name, 0);
        }
    }
    closedir(logs);
}

std::vector<std::string> memcheck_problems() {
    std::vector<std::string> problems;
    DIR* logs = opendir((paths().dir + "/log").c_str());
    if (logs == nullptr) return {"memcheck: no log directory"};
    std::vector<std::string> names;
    while (const dirent* entry = readdir(logs)) {
        if (std::strncmp(entry->d_name, "memcheck.", 9) == 0) names.emplace_back(entry->d_name);
    }
    closedir(logs);
    if (names.empty()) problems.push_back("memcheck: the run left no log");
    for (const std::string& name : names) {
        const std::string log_path = paths().dir + "/log/" + name;
        const std::string log = read_file(log_path);
        const auto complain = [&](const std::string& what) {
            problems.push_back("memcheck (" + name + "): " + what + "\n" + log);
        };
        if (log.find("ERROR SUMMARY: 0 errors") == std::string::npos) complain("errors reported");
        for (const char* kind : {"definitely lost: ", "indirectly lost: ", "possibly lost: "}) {
            const std::size_t at = log.find(kind);
            if (at != std::string::npos && log.compare(at + std::strlen(kind), 2, "0 ") != 0) {
                complain(std::string("leak: ") + kind);
            }
        }
        if (log.find("All heap blocks were freed") == std::string::npos &&
            log.find("definitely lost: 0 bytes") == std::string::npos) {
            complain("no leak summary");
        }
        // At exit only the three standard descriptors and the log itself,
        // which valgrind lists as the process's own, may be open.
        std::size_t at = 0;
        while ((at = log.find("Open file descriptor ", at)) != std::string::npos) {
            const std::size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            if (line.find(": " + log_path) == std::string::npos) complain("left open: " + line);
            at = end;
        }
        if (log.find("FILE DESCRIPTORS: ") == std::string::npos) complain("no descriptor report");
    }
    return problems;
}

namespace {

void read_all(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
}

// The state letter of a process's stat line ('S': asleep), 0 when gone.
char process_state(pid_t pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::string line = pl904_test::read_to_end(fd);
    close(fd);
    const std::size_t close_paren = line.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= line.size()
               ? 0
               : line[close_paren + 2];
}

// Waits until the pipe behind `reader` is full and the child asleep, in
// its write to it, then stops the child and continues it once it has
// stopped: its write returns with what it had written so far. False when
// that did not happen by the deadline, or the child ended instead; then
// `status` holds its wait status if it was reaped.
bool stop_in_write(pid_t child, int reader, std::chrono::steady_clock::time_point deadline,
                   bool& reaped, int& status) {
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    for (;;) {
        int held = 0;
        if (ioctl(reader, FIONREAD, &held) == 0 && held >= capacity &&
            process_state(child) == 'S') {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(1000);
    }
    if (kill(child, SIGSTOP) != 0) return false;
    while (waitpid(child, &status, WUNTRACED) < 0) {
        if (errno != EINTR) return false;
    }
    if (!WIFSTOPPED(status)) {
        reaped = true;
        return false;
    }
    return kill(child, SIGCONT) == 0;
}

// A /proc file of a process or thread ("/proc/PID/" + name), its
// trailing line feeds dropped; empty when it cannot be read.
std::string proc_text(const std::string& dir, const char* name) {
    const int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text = pl904_test::read_to_end(fd);
    close(fd);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A process's mappings, as /proc/PID/maps gives them.
struct Mapping {
    unsigned long from = 0;
    unsigned long to = 0;
    unsigned long offset = 0;
    bool executable = false;
    std::string path;
};

std::vector<Mapping> mappings(const std::string& maps) {
    std::vector<Mapping> result;
    std::istringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        Mapping mapping;
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, mapping.path);
        char* end = nullptr;
        mapping.from = std::strtoul(range.c_str(), &end, 16);
        mapping.to = *end == '-' ? std::strtoul(end + 1, nullptr, 16) : 0;
        mapping.offset = std::strtoul(offset.c_str(), nullptr, 16);
        mapping.executable = perms.size() > 2 && perms[2] == 'x';
        result.push_back(mapping);
    }
    return result;
}

// An address as a place in a file: "PATH+0xOFFSET" (the offset in the
// file, for a symbolizer), or empty when no mapping holds it.
std::string file_place(const std::vector<Mapping>& maps, unsigned long address,
                       bool executable_only) {
    for (const Mapping& mapping : maps) {
        if (mapping.from <= address && address < mapping.to &&
            (mapping.executable || !executable_only)) {
            std::ostringstream text;
            text << (mapping.path.empty() ? "[anonymous]" : mapping.path) << "+0x" << std::hex
                 << address - mapping.from + mapping.offset;
            return text.str();
        }
    }
    return std::string();
}

// The words near the top of a stopped thread's stack that point into
// code: return addresses among them, a backtrace for a reader with the
// unstripped program at hand (its frames need no unwind tables).
std::string code_on_stack(const std::string& dir, unsigned long sp,
                          const std::vector<Mapping>& maps, std::size_t word) {
    const int fd = open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    unsigned char bytes[1024];
    const ssize_t got = pread(fd, bytes, sizeof bytes, static_cast<off_t>(sp));
    close(fd);
    std::string text;
    for (ssize_t at = 0; at + static_cast<ssize_t>(word) <= got; at += word) {
        unsigned long value = 0;
        for (std::size_t i = 0; i < word; ++i) {
            value |= static_cast<unsigned long>(bytes[at + i]) << (8 * i);
        }
        const std::string place = file_place(maps, value, true);
        if (!place.empty()) text += "\n    sp+" + std::to_string(at) + ": " + place;
    }
    return text;
}

// One thread's place: its state, the kernel's wait channel, the system
// call it is in (number, arguments, stack pointer and program counter, as
// the kernel gives them; "-1" and the two when it is stopped outside a
// call), the file place of that program counter and the code addresses
// near the top of its stack.
std::string thread_place(const std::string& dir, const std::vector<Mapping>& maps) {
    const std::string stat = proc_text(dir, "stat");
    const std::size_t close_paren = stat.rfind(')');
    const char state = close_paren != std::string::npos && close_paren + 2 < stat.size()
                           ? stat[close_paren + 2]
                           : '?';
    const std::string call = proc_text(dir, "syscall");
    std::string text = "state " + std::string(1, state) + ", wchan " + proc_text(dir, "wchan") +
                       ", syscall " + call;
    const std::size_t last = call.rfind(' ');
    if (last == std::string::npos || call.compare(last + 1, 2, "0x") != 0) return text;
    const std::size_t before = call.rfind(' ', last - 1);
    const unsigned long pc = std::strtoul(call.c_str() + last + 1, nullptr, 16);
    const unsigned long sp =
        before == std::string::npos ? 0 : std::strtoul(call.c_str() + before + 1, nullptr, 16);
    const std::string place = file_place(maps, pc, false);
    if (!place.empty()) text += " (pc in " + place + ")";
    // A 32-bit program's stack holds 4-byte words.
    const std::size_t word = pc <= 0xffffffffUL && sp <= 0xffffffffUL ? 4 : 8;
    if (sp != 0) text += "; code on its stack:" + code_on_stack(dir, sp, maps, word);
    return text;
}

// Where a process that did not finish was, by its /proc files: its main
// thread's place, the CPU time it had used and its kernel stack, and the
// place of every other thread. A process still running is stopped first,
// so that the kernel tells its program counter and stack pointer.
std::string where_stuck(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    if (process_state(pid) == 'R' && kill(pid, SIGSTOP) == 0) {
        for (int i = 0; i < 100 && process_state(pid) == 'R'; ++i) usleep(10 * 1000);
    }
    const std::vector<Mapping> maps = mappings(proc_text(dir, "maps"));
    std::string text = thread_place(dir, maps);
    const std::string stat = proc_text(dir, "stat");
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren != std::string::npos) {
        // minflt and majflt, the 10th and 12th fields; utime and stime,
        // the 14th and 15th, in clock ticks: a process that faults on the
        // same page again and again shows as faults by the million.
        std::istringstream fields(stat.substr(close_paren + 2));
        std::string field;
        unsigned long values[16] = {};
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            values[n] = std::strtoul(field.c_str(), nullptr, 10);
        }
        const long tick = sysconf(_SC_CLK_TCK);
        text += "; CPU time " + std::to_string(values[14] * 1000 / tick) + " ms in user space, " +
                std::to_string(values[15] * 1000 / tick) + " ms in the kernel; page faults " +
                std::to_string(values[10]) + " minor, " + std::to_string(values[12]) + " major";
    }
    const std::string stack = proc_text(dir, "stack");
    if (!stack.empty()) text += "; kernel stack:\n" + stack;
    if (DIR* tasks = opendir((dir + "/task").c_str())) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.' || std::to_string(pid) == entry->d_name) continue;
            text += std::string("\nthread ") + entry->d_name + ": " +
                    thread_place(dir + "/task/" + entry->d_name, maps);
        }
        closedir(tasks);
    }
    return text;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = options.ancestors;
    for (const std::string& part : options.command.empty() ? program_command() : options.command) {
        argv.push_back(part);
    }
    for (const std::string& arg : args) argv.push_back(arg);

    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "PL904_SPAWN_LOG=" + paths().spawn_log};
    for (const std::string& entry : options.environment) env.push_back(entry);
    unlink(paths().spawn_log.c_str());
    if (!paths().memcheck.empty()) {
        remove_memcheck_logs();
        // valgrind's temporary files are named by pid, which every test's
        // PID namespace repeats: they go to this test's own directory, not
        // to the /tmp that all tests share.
        env.push_back("TMPDIR=" + paths().dir + "/log");
    }

    std::vector<char*> c_argv;
    for (std::string& part : argv) c_argv.push_back(part.data());
    c_argv.push_back(nullptr);
    std::vector<char*> c_env;
    for (std::string& entry : env) c_env.push_back(entry.data());
    c_env.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    if (options.stdout_pipe_size != 0 &&
        fcntl(out_pipe[0], F_SETPIPE_SZ, options.stdout_pipe_size) != options.stdout_pipe_size) {
        throw std::runtime_error("the pipe's size");
    }
    // Less than the pipe holds: the write does not block.
    const std::string& held = options.stdout_already_held;
    if (!held.empty() &&
        write(out_pipe[1], held.data(), held.size()) != static_cast<ssize_t>(held.size())) {
        throw std::runtime_error("the pipe's first bytes");
    }
    // Under the app filter: the kernel's log from here on, where the audit
    // record of a trapped call will be.
    int kmsg = -1;
    if (program_is_filtered()) {
        kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (kmsg >= 0) lseek(kmsg, 0, SEEK_END);
    }
    drain_log();  // what earlier runs left
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        if (options.stdin_closed) {
            close(0);
        } else {
            dup2(null_fd, 0);
        }
        dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The program starts with the three standard descriptors only,
        // whatever the test process holds (ctest's log, a caller's files).
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
            for (int fd = 3; fd < 4096; ++fd) close(fd);
        }
        if (options.gid >= 0) {
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0) _exit(120);
        }
        if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(121);
        if (options.address_space_limit != 0) {
            const rlimit limit = {options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
        }
        execve(c_argv[0], c_argv.data(), c_env.data());
        _exit(122);
    }
    setpgid(child, child);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stdout_reader_gone || options.stdout_fd >= 0) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    RunResult result;
    auto deadline = start + std::chrono::seconds(options.timeout_seconds);
    std::chrono::milliseconds stood_still(0);
    bool reaped = false;
    int status = 0;
    if (options.stop_in_write) {
        if (!options.ancestors.empty()) throw std::runtime_error("stop_in_write with ancestors");
        result.stopped_in_write = stop_in_write(child, out_pipe[0], deadline, reaped, status);
    }
    for (;;) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0) break;
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            result.timed_out = true;
            result.where_stuck =
                where_stuck(child) + "\n(after " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - start)
                                   .count()) +
                " ms, of which the machine stood still " + std::to_string(stood_still.count()) +
                " ms)";
            kill(-child, SIGKILL);
            break;
        }
        // The time allowed is time in which the program could run: a wait
        // that ends seconds later than it was to end means this machine
        // stood still (a VM whose host ran other work, or was paused), the
        // program with it, and that time is added to the deadline.
        const auto slice = std::min(left, std::chrono::milliseconds(1000));
        const int ready = poll(fds, 2, static_cast<int>(slice.count()));
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - now - slice);
        if (late > std::chrono::milliseconds(2000)) {
            deadline += late;
            stood_still += late;
        }
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                std::string& into = i == 0 ? result.out : result.err;
                const std::size_t before = into.size();
                read_all(fds[i].fd, into);
                if (into.size() == before) {
                    close(fds[i].fd);
                    (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                }
            }
        }
    }
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.log = drain_log();
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (!paths().memcheck.empty()) {
        for (const std::string& problem : memcheck_problems()) ADD_FAILURE() << problem;
    }
    if (program_is_filtered() && result.signal == SIGSYS) {
        ADD_FAILURE() << "killed by SIGSYS under the app filter " << paths().app_filter
                      << ": the program called " << trapped_call(paths().dir, kmsg)
                      << ", which the filter does not allow";
    }
    if (kmsg >= 0) close(kmsg);
    return result;
}

namespace {

// The value of "key=" in an audit record's text, up to the next space.
std::string audit_field(const std::string& record, const std::string& key) {
    const std::size_t at = record.find(" " + key + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 2;
    return record.substr(from, record.find_first_of(" \n", from) - from);
}

}  // namespace

std::string trapped_call(const std::string& program_dir, int kmsg_fd) {
    if (kmsg_fd < 0) return "a call the kernel's log (/dev/kmsg) would name, but it does not open";
    // The record (type 1326, AUDIT_SECCOMP) of a process started from this
    // harness's own directory; kauditd writes it a moment after the event.
    std::string record;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (record.empty() && std::chrono::steady_clock::now() < deadline) {
        char buffer[8192];
        const ssize_t n = read(kmsg_fd, buffer, sizeof buffer - 1);
        if (n < 0 && errno == EAGAIN) {
            usleep(20000);
            continue;
        }
        if (n <= 0) continue;  // EPIPE: records overwritten; read on
        const std::string text(buffer, static_cast<std::size_t>(n));
        if (text.find("type=1326") != std::string::npos &&
            text.find(" exe=\"" + program_dir + "/") != std::string::npos) {
            record = text;
        }
    }
    if (record.empty()) return "a call the kernel's log holds no audit record of";
    const std::string arch = audit_field(record, "arch");
    const std::string number = audit_field(record, "syscall");
    // The policy names every call of its architectures.
    std::istringstream policy(read_file(paths().app_filter));
    std::string line, section, section_arch;
    while (std::getline(policy, line)) {
        std::istringstream words(line);
        std::string kind, first, second;
        words >> kind >> first >> second;
        if (kind == "arch") {
            section = first;
            section_arch = second;
        } else if ((kind == "allow" || kind == "deny") && first == number &&
                   std::strtoul(section_arch.c_str(), nullptr, 16) ==
                       std::strtoul(arch.c_str(), nullptr, 16)) {
            return second + " (" + section + " " + number + ")";
        }
    }
    return "system call " + number + " of audit architecture " + arch;
}

RunResult run_profile(const std::string& work_dir, const std::string& sn, const RunOptions& options) {
    return run_program({"--profile", work_dir, sn}, options);
}

std::string json_text(const RunResult& result) {
    static const std::string prefix = "PL904_PROFILE_JSON=";
    if (result.out.size() < prefix.size() + 1 || result.out.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    return result.out.substr(prefix.size(), result.out.size() - prefix.size() - 1);
}

// Runs a tool with `input` as its standard input (closed here) and returns
// its exit status, -1 when it did not exit; its standard output, and its
// standard error too when `with_errors`, go into `output`.
int run_tool(const std::vector<const char*>& argv, int input, bool with_errors,
             std::string& output) {
    int out_pipe[2];
    if (input < 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        if (input >= 0) close(input);
        return -1;
    }
    std::vector<char*> c_argv;
    for (const char* arg : argv) c_argv.push_back(const_cast<char*>(arg));
    c_argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(input, 0);
        dup2(out_pipe[1], 1);
        if (with_errors) dup2(out_pipe[1], 2);
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(input);
    close(out_pipe[1]);
    output += pl904_test::read_to_end(out_pipe[0]);
    close(out_pipe[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Hands the whole outcome line to tools/check-profile through an in-memory
// file.
int check_outcome_line(const std::string& line, std::string& report) {
    if (!paths().outcome_record.empty()) {
        // Recorded for a check after the run (tests/vm: the VM has no
        // Python): the case's name, a tab and the line's bytes in hex.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string entry = std::string(test->test_suite_name()) + "." + test->name() + "\t";
        static const char kHex[] = "0123456789abcdef";
        for (const unsigned char byte : line) {
            entry += kHex[byte >> 4];
            entry += kHex[byte & 15];
        }
        entry += "\n";
        const int fd = open(paths().outcome_record.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const bool written =
            fd >= 0 && write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
        if (fd >= 0) close(fd);
        report = written ? "" : "the outcome line could not be recorded";
        return written ? 0 : -1;
    }
    const int input = memfd_create("outcome", MFD_CLOEXEC);
    if (input < 0 || write(input, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        lseek(input, 0, SEEK_SET) != 0) {
        if (input >= 0) close(input);
        return -1;
    }
    return run_tool({"/usr/bin/python3", paths().check_profile.c_str(), "--schema",
                     paths().schema.c_str()},
                    input, true, report);
}

}  // namespace

void expect_success(const RunResult& result, rapidjson::Document& profile) {
    ASSERT_FALSE(result.timed_out) << "the run did not finish: " << result.where_stuck;
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.status, 0) << result.err;
    static const std::string prefix = "PL904_PROFILE_JSON=";
    ASSERT_EQ(result.out.compare(0, prefix.size(), prefix), 0) << result.out;
    ASSERT_EQ(result.out.back(), '\n');
    ASSERT_EQ(result.out.find('\n'), result.out.size() - 1) << "more than one line";
    const std::string json = json_text(result);
    std::string report;
    const int verdict = check_outcome_line(result.out, report);
    ASSERT_EQ(verdict, 0) << "check-profile: " << report;
    profile.Parse<rapidjson::kParseStopWhenDoneFlag>(json.data(), json.size());
    ASSERT_FALSE(profile.HasParseError());
    ASSERT_TRUE(profile.IsObject());
}

void expect_failure(const RunResult& result, const std::string& message) {
    ASSERT_FALSE(result.timed_out) << "the run did not finish: " << result.where_stuck;
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "HANDOFF_PREPARE_FAILED=" + message + "\n");
    EXPECT_EQ(result.status, 1);
    std::string report;
    const int verdict = check_outcome_line(result.err, report);
    EXPECT_EQ(verdict, 0) << "check-profile: " << report;
}

}  // namespace e2e
