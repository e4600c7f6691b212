// The end-to-end suite's sandbox: a private mount namespace (made private
// before any mount), a PID namespace of the suite's own with a fresh /proc,
// a tmpfs on /data and over /sys/class/net, fixture files bind-mounted over
// /proc/uptime and /proc/sys/kernel/random/boot_id, and the harness's own
// tmpfs for the program under test and the helpers. Nothing of it reaches
// the host; at most an empty /data mount point is left behind.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "common/own_pid_namespace.hpp"
#include "harness_internal.hpp"

namespace e2e {

HarnessPaths& paths() {
    static HarnessPaths p;
    return p;
}

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "e2e harness: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

std::string env_or_die(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        std::fprintf(stderr, "e2e harness: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

void copy_or_die(const std::string& from, const std::string& to, mode_t mode) {
    try {
        copy_file(from, to, mode);
    } catch (const std::exception& problem) {
        std::fprintf(stderr, "e2e harness: %s\n", problem.what());
        std::exit(2);
    }
}

void bind_fixture(const std::string& fixture, const char* target) {
    const int fd = open(fixture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create " + fixture);
    close(fd);
    if (mount(fixture.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        die(std::string("cannot bind-mount over ") + target);
    }
}

// On Android's own runtime on a real kernel (the VMs of tests/vm, where the
// root is the VM's own): a log daemon's socket, in a tmpfs on /dev/socket
// of this namespace, as logd holds it on a phone. Without one, bionic's
// logging falls back to standard error (its malloc's warnings, scudo's
// reports, 5.1's linker warnings a second time), which on a phone go to the
// log. Any user may send to it (mode 0222, as logd's).
int open_log_socket(const std::string& root) {
    const std::string dir = root + "/dev/socket";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=755") != 0) die("tmpfs on " + dir);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) die("the log socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir + "/logdw";
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        die("bind " + path);
    }
    if (chmod(path.c_str(), 0222) != 0) die("chmod " + path);
    return fd;
}

}  // namespace

std::vector<std::string> drain_log() {
    std::vector<std::string> messages;
    if (paths().log_socket < 0) return messages;
    for (;;) {
        char buffer[8192];
        const ssize_t n = recv(paths().log_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // The log's header (its id, the thread, the time: 11 bytes), the
        // priority, the tag and the message, each ending in a NUL.
        constexpr std::size_t kHeader = 11;
        if (static_cast<std::size_t>(n) <= kHeader + 1) continue;
        const std::string body(buffer + kHeader + 1, static_cast<std::size_t>(n) - kHeader - 1);
        const std::size_t tag_end = body.find('\0');
        const std::string tag = body.substr(0, tag_end);
        std::string message = tag_end == std::string::npos ? "" : body.substr(tag_end + 1);
        while (!message.empty() && (message.back() == '\0' || message.back() == '\n')) {
            message.pop_back();
        }
        messages.push_back(tag + ": " + message);
    }
    return messages;
}

const std::string& harness_dir() { return paths().dir; }
const std::string& spawn_helper() { return paths().spawn; }
const std::string& spawn_log_path() { return paths().spawn_log; }

void setup_namespace() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "e2e harness: must run as root (it needs a mount namespace)\n");
        std::exit(2);
    }
    HarnessPaths& p = paths();
    const std::string program = env_or_die("PL904_PROFILE_PROGRAM");
    const std::string spawn = env_or_die("PL904_SPAWN_HELPER");
    // Outcome lines recorded for a later check need no checker here.
    if (const char* record = std::getenv("PL904_OUTCOME_RECORD")) p.outcome_record = record;
    p.check_profile = p.outcome_record.empty() ? env_or_die("PL904_CHECK_PROFILE") : "";
    p.schema = env_or_die("PL904_PROFILE_SCHEMA");
    const char* emulator = std::getenv("PL904_PROFILE_EMULATOR");
    // The optional settings; the files among them are copied below.
    std::string unmended, compare_program, compare_emulator;
    for (const auto& [name, value] : {std::pair{"PL904_MEMCHECK", &p.memcheck},
                                      std::pair{"PL904_ANDROID_ROOT", &p.android_root},
                                      std::pair{"PL904_ANDROID_RELEASE", &p.android_release},
                                      std::pair{"PL904_UNMENDED_PROGRAM", &unmended},
                                      std::pair{"PL904_COMPARE_PROGRAM", &compare_program},
                                      std::pair{"PL904_COMPARE_EMULATOR", &compare_emulator},
                                      std::pair{"PL904_APP_FILTER", &p.app_filter},
                                      std::pair{"PL904_APP_FILTER_EXEC", &p.app_filter_exec}}) {
        if (const char* set = std::getenv(name)) *value = set;
    }

    if (unshare(CLONE_NEWNS) != 0) die("unshare(CLONE_NEWNS)");
    // Private before any mount, so that nothing propagates to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    // The tests run in a process tree of their own: the ancestors any run
    // sees are the processes the test itself made, on every machine.
    if (!pl904_test::enter_own_pid_namespace([] { return fork(); })) {
        // Still usable where no ancestor of the suite is over a limit.
        std::fprintf(stderr, "e2e harness: no PID namespace (%s); the runs see the caller's "
                     "process tree\n", std::strerror(errno));
    }

    char dir_template[] = "/tmp/pl904-e2e.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) die("mkdtemp");
    p.dir = dir_template;
    if (mount("tmpfs", p.dir.c_str(), "tmpfs", 0, "mode=755") != 0) die("tmpfs on " + p.dir);
    // The directory on the host stays empty; remove it when the tests end.
    std::atexit([] {
        umount2(paths().dir.c_str(), MNT_DETACH);
        rmdir(paths().dir.c_str());
    });

    if (mkdir("/data", 0755) != 0 && errno != EEXIST) die("mkdir /data");
    if (mount("tmpfs", "/data", "tmpfs", 0, "mode=755") != 0) die("tmpfs on /data");
    if (mount("tmpfs", "/sys/class/net", "tmpfs", 0, "mode=755") != 0) {
        die("tmpfs on /sys/class/net");
    }

    for (const char* sub : {"/bin", "/fx"}) {
        if (mkdir((p.dir + sub).c_str(), 0755) != 0) die("mkdir");
    }
    if (mkdir((p.dir + "/log").c_str(), 01777) != 0 || chmod((p.dir + "/log").c_str(), 01777) != 0) {
        die("mkdir log");
    }
    p.program = p.dir + "/bin/pl904-profile";
    copy_or_die(program, p.program, 0755);
    if (emulator != nullptr && emulator[0] != '\0') {
        p.emulator = p.dir + "/bin/emulator";
        copy_or_die(emulator, p.emulator, 0755);
    }
    for (const auto& [from, to, name] :
         {std::tuple{&unmended, &p.unmended, "pl904-profile.unmended"},
          std::tuple{&compare_program, &p.compare_program, "pl904-profile.compared"},
          std::tuple{&compare_emulator, &p.compare_emulator, "emulator.compared"}}) {
        if (from->empty()) continue;
        *to = p.dir + "/bin/" + name;
        copy_or_die(*from, *to, 0755);
    }
    p.spawn = p.dir + "/bin/spawn";
    copy_or_die(spawn, p.spawn, 0755);
    p.spawn_log = p.dir + "/log/spawn.log";

    if (!p.android_root.empty() && p.emulator.empty() && p.memcheck.empty()) {
        p.log_socket = open_log_socket(p.android_root == "/" ? "" : p.android_root);
    }

    p.uptime = p.dir + "/fx/uptime";
    p.boot_id = p.dir + "/fx/boot_id";
    bind_fixture(p.uptime, "/proc/uptime");
    bind_fixture(p.boot_id, "/proc/sys/kernel/random/boot_id");
}

std::vector<std::string> program_command() {
    if (!paths().memcheck.empty()) {
        // valgrind runs its tool in the same process: the pid and the
        // parent stay those of the program.
        // No gdbserver: its files in /tmp are named by pid, which every
        // test's PID namespace repeats, under another user at times.
        return {paths().memcheck, "--tool=memcheck", "--vgdb=no", "--leak-check=full",
                "--show-leak-kinds=definite,indirect,possible",
                "--errors-for-leak-kinds=definite,indirect,possible", "--track-fds=yes",
                "--log-file=" + memcheck_log_pattern(), paths().program};
    }
    if (!paths().emulator.empty()) return {paths().emulator, paths().program};
    if (program_is_filtered()) return {paths().app_filter_exec, paths().app_filter, paths().program};
    return {paths().program};
}

bool program_is_wrapped() { return !paths().memcheck.empty() || !paths().emulator.empty(); }

bool program_is_filtered() { return !paths().app_filter.empty() && !paths().app_filter_exec.empty(); }

std::vector<std::string> root_program_command(const std::string& path) {
    if (paths().emulator.empty()) return {path};
    return {paths().emulator, path};
}

const std::string& android_root() { return paths().android_root; }
const std::string& android_release() { return paths().android_release; }
std::vector<std::string> unmended_command() {
    if (paths().unmended.empty()) return {};
    std::vector<std::string> command = program_command();
    command.back() = paths().unmended;
    return command;
}

std::vector<std::string> compare_command() {
    if (paths().compare_program.empty()) return {};
    if (paths().compare_emulator.empty()) return {paths().compare_program};
    return {paths().compare_emulator, paths().compare_program};
}

bool program_is_emulated() { return !paths().emulator.empty() && paths().memcheck.empty(); }

unsigned program_machine() {
    // e_machine: the 16-bit little-endian field at offset 18 of the header.
    const std::string image = read_file(paths().program);
    if (image.size() < 20 || image.compare(0, 4, "\x7f" "ELF") != 0) return 0;
    return static_cast<unsigned char>(image[18]) | static_cast<unsigned char>(image[19]) << 8;
}

}  // namespace e2e
