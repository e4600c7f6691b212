/*
 * Builds a closed world for the end-to-end tests and runs the program in it as a child process.
 * setup_namespace must come first: it makes the mounts and fills the one set of paths that the
 * other helpers read. SetUp then resets the fixtures before each test, run_program starts a run
 * and collects its output and exit, and expect_success or expect_failure judges the result. The
 * functions at the end cut the JSON apart as plain text, so that tests can compare exact bytes
 * which a parser would no longer show.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/own_pid_namespace.hpp"

namespace e2e {

namespace {

// Empty until setup_namespace fills it. The program, the emulator and the spawn helper are named
// by their copies below dir, the validator by the path that the environment gave.
struct HarnessPaths {
    std::string dir;
    std::string program;
    std::string emulator;  // empty: the program runs natively
    std::string spawn;
    std::string spawn_log;
    std::string uptime;
    std::string boot_id;
    std::string validator;
};

// The object is made at the first call, which setup_namespace does before it registers its exit
// handler. Exit undoes things in reverse order, so the handler can still read the paths.
HarnessPaths& paths() {
    static HarnessPaths p;
    return p;
}

// The message ends with the text of errno, so this belongs directly after the call that failed. It
// leaves through std::exit, so an exit handler that is already registered still runs.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "e2e harness: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// An empty value counts as not set.
std::string env_or_die(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        std::fprintf(stderr, "e2e harness: %s is not set\n", name);
        std::exit(2);
    }
    return value;
}

// The file is closed before the check, so that a failure while the last bytes are flushed is seen
// too. An empty source also ends the harness, because streaming no characters sets the stream's
// fail bit.
void copy_or_die(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    if (!in) die("cannot read " + from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!out || chmod(to.c_str(), mode) != 0) die("cannot write " + to);
}

// A failed assertion returns from this function only; the test that called it goes on with the
// failure recorded. A write of fewer bytes than asked counts as a failure.
void write_in_place(const std::string& path, const std::string& content) {
    // O_TRUNC keeps the inode, so a bind mount of the file shows the change.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

// The fixture must exist before it can be mounted, so an empty file is made first. From then on a
// reader of target gets whatever write_in_place puts into the fixture.
void bind_fixture(const std::string& fixture, const char* target) {
    std::ofstream(fixture).close();
    if (mount(fixture.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        die(std::string("cannot bind-mount over ") + target);
    }
}

// Makes one read and adds what it got. At the end of the stream or on an error nothing is added,
// and run_program takes the unchanged size as the sign to close the pipe.
void read_all(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

// These return references to the shared paths, which are empty strings before setup_namespace has
// run.
const std::string& harness_dir() { return paths().dir; }
const std::string& program_copy() { return paths().program; }
const std::string& spawn_helper() { return paths().spawn; }
const std::string& spawn_log_path() { return paths().spawn_log; }

void setup_namespace() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "e2e harness: must run as root (it needs a mount namespace)\n");
        std::exit(2);
    }
    HarnessPaths& p = paths();
    // The settings are read before anything is mounted, so a missing one ends the harness with the
    // system unchanged.
    const std::string program = env_or_die("PL904_PROFILE_PROGRAM");
    const std::string spawn = env_or_die("PL904_SPAWN_HELPER");
    p.validator = env_or_die("PL904_PROFILE_VALIDATOR");
    const char* emulator = std::getenv("PL904_PROFILE_EMULATOR");

    if (unshare(CLONE_NEWNS) != 0) die("unshare(CLONE_NEWNS)");
    // Private before any mount, so that nothing propagates to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    // The tests run in a process tree of their own: the ancestors any run
    // sees are the processes the test itself made, on every machine.
    if (!pl904_check::enter_own_pid_namespace([] { return fork(); })) {
        // Still usable where no ancestor of the suite is over a limit.
        std::fprintf(stderr, "e2e harness: no PID namespace (%s); the runs see the caller's "
                     "process tree\n", std::strerror(errno));
    }

    // mkdtemp writes the chosen name over the X's, so this must be an array of its own and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/pl904-e2e.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) die("mkdtemp");
    p.dir = dir_template;
    if (mount("tmpfs", p.dir.c_str(), "tmpfs", 0, "mode=755") != 0) die("tmpfs on " + p.dir);
    // The directory on the host stays empty; remove it when the tests end.
    std::atexit([] {
        // The detaching form works even while something below is still in use; a plain unmount
        // would fail then, and rmdir after it.
        umount2(paths().dir.c_str(), MNT_DETACH);
        rmdir(paths().dir.c_str());
    });

    // The directory may be there already. Only the tmpfs mounted on it next is used, so what it
    // held is hidden and stays untouched.
    if (mkdir("/data", 0755) != 0 && errno != EEXIST) die("mkdir /data");
    if (mount("tmpfs", "/data", "tmpfs", 0, "mode=755") != 0) die("tmpfs on /data");
    // The machine's real interfaces disappear behind this mount, and a run sees only those that
    // set_address makes.
    if (mount("tmpfs", "/sys/class/net", "tmpfs", 0, "mode=755") != 0) {
        die("tmpfs on /sys/class/net");
    }

    for (const char* sub : {"/bin", "/fx"}) {
        if (mkdir((p.dir + sub).c_str(), 0755) != 0) die("mkdir");
    }
    // mkdir's mode is cut by the file creation mask, so chmod sets it again in full. Everyone may
    // write here because a run can have changed to another user before the log is made.
    if (mkdir((p.dir + "/log").c_str(), 01777) != 0 || chmod((p.dir + "/log").c_str(), 01777) != 0) {
        die("mkdir log");
    }
    p.program = p.dir + "/bin/pl904-profile";
    // A copy with mode 0755 below a directory with mode 755 can be executed after run_program has
    // changed the user, wherever the original lies.
    copy_or_die(program, p.program, 0755);
    if (emulator != nullptr && emulator[0] != '\0') {
        p.emulator = p.dir + "/bin/emulator";
        copy_or_die(emulator, p.emulator, 0755);
    }
    p.spawn = p.dir + "/bin/spawn";
    copy_or_die(spawn, p.spawn, 0755);
    p.spawn_log = p.dir + "/log/spawn.log";

    p.uptime = p.dir + "/fx/uptime";
    p.boot_id = p.dir + "/fx/boot_id";
    // The bind mounts come last because the fixture files lie on the tmpfs and in the directories
    // made above.
    bind_fixture(p.uptime, "/proc/uptime");
    bind_fixture(p.boot_id, "/proc/sys/kernel/random/boot_id");
}

std::vector<std::string> program_command() {
    if (paths().emulator.empty()) return {paths().program};
    return {paths().emulator, paths().program};
}

// Ancestors come first on the command line, then the emulator if there is one, the program and its
// arguments. With the ancestor A and a native program, A is what gets executed, and it receives
// the program and all that follows as its arguments.
RunResult run_program(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = options.ancestors;
    for (const std::string& part : program_command()) argv.push_back(part);
    for (const std::string& arg : args) argv.push_back(arg);

    // The environment is built from nothing, so no variable of the caller reaches a run unless the
    // options name it.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "PL904_SPAWN_LOG=" + paths().spawn_log};
    for (const std::string& entry : options.environment) env.push_back(entry);
    // Without this, spawn_log would also return the records of earlier runs.
    unlink(paths().spawn_log.c_str());

    // The pointers lead into the strings of argv, so they are taken only when that vector is
    // complete: adding to it could move the strings.
    std::vector<char*> c_argv;
    for (std::string& part : argv) c_argv.push_back(part.data());
    c_argv.push_back(nullptr);
    std::vector<char*> c_env;
    for (std::string& entry : env) c_env.push_back(entry.data());
    c_env.push_back(nullptr);

    // Both ends close on exec, and only the copies made by dup2 stay open in the program. A write
    // end that leaked into another process would keep the end of the output from ever being seen.
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        // Parent and child both do this, because either may run first. The group must exist before
        // the timeout kills it by the negative process id.
        setpgid(0, 0);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (options.gid >= 0) {
            // The groups are changed before the user, since after setuid the process may no longer
            // have the right to. The exit statuses tell the steps apart: 120 for the group, 121
            // for the user, 123 for the limit and 122 for execve.
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0) _exit(120);
        }
        if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(121);
        if (options.address_space_limit != 0) {
            const rlimit limit = {options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
        }
        execve(c_argv[0], c_argv.data(), c_env.data());
        // _exit leaves out the exit handlers. The child is a copy of the test process, and its
        // handler would unmount the harness directory under the tests.
        _exit(122);
    }
    setpgid(child, child);
    // The parent's own write ends must go, or the pipes would never report their end after the
    // program has exited.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stdout_reader_gone) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    RunResult result;
    const auto deadline = start + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        // poll passes over a negative descriptor, so a pipe that is already closed needs no case
        // of its own. When both are negative the loop is done.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            // The whole group is killed, not just the first process, because with ancestors the
            // program is a descendant of the child.
            kill(-child, SIGKILL);
            break;
        }
        // When the time runs out no pipe reports an event, the inner loop does nothing, and the
        // next round finds no time left.
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                std::string& into = i == 0 ? result.out : result.err;
                const std::size_t before = into.size();
                read_all(fds[i].fd, into);
                // A pipe that was ready and yet gave nothing has reached its end. Marking it with
                // -1 also keeps it from being closed a second time below.
                if (into.size() == before) {
                    close(fds[i].fd);
                    (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                }
            }
        }
    }
    // After a timeout a pipe can still be open here. What was read before it stays in the result.
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    int status = 0;
    // The wait comes after the reading: a program that fills a pipe cannot exit until somebody
    // empties it. An interrupted wait is repeated so that no child is left behind.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult run_profile(const std::string& work_dir, const std::string& sn, const RunOptions& options) {
    return run_program({"--profile", work_dir, sn}, options);
}

std::string json_text(const RunResult& result) {
    static const std::string prefix = "PL904_PROFILE_JSON=";
    // The prefix has 19 characters, so for a {} line of 22 characters with its line feed the text
    // is the 2 characters from position 19. The last character is dropped unseen; that it is a
    // line feed is checked in expect_success.
    if (result.out.size() < prefix.size() + 1 || result.out.compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    return result.out.substr(prefix.size(), result.out.size() - prefix.size() - 1);
}

namespace {

// Pipes text to the validator and returns its exit status and output.
// Runs a tool with `input` as its standard input (closed here) and returns
// its exit status, -1 when it did not exit; its standard output, and its
// standard error too when `with_errors`, go into `output`.
int run_tool(const std::vector<const char*>& argv, int input, bool with_errors,
             std::string& output) {
    int out_pipe[2];
    // A negative input is a failed open of the caller, which can therefore pass the result of open
    // straight in. When only the pipe fails, the input is closed here, as on every other way out.
    if (input < 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        if (input >= 0) close(input);
        return -1;
    }
    std::vector<char*> c_argv;
    for (const char* arg : argv) c_argv.push_back(const_cast<char*>(arg));
    c_argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // dup2 gives a copy without the close-on-exec flag, so the tool keeps it while the
        // original goes away.
        dup2(input, 0);
        dup2(out_pipe[1], 1);
        if (with_errors) dup2(out_pipe[1], 2);
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(input);
    close(out_pipe[1]);
    char buffer[4096];
    ssize_t n;
    // All output is read before the wait, so a tool with much to say cannot block on a full pipe.
    // If fork failed there is no writer left, the loop ends at once, and the check below returns
    // -1.
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Hands the JSON text to the validator through an in-memory file.
int run_validator(const std::string& json, std::string& report) {
    // A file in memory takes the whole text before the validator starts, where a pipe could fill
    // up with nobody reading. The tool shares the file offset, hence the step back to the start.
    const int input = memfd_create("profile", MFD_CLOEXEC);
    if (input < 0 || write(input, json.data(), json.size()) != static_cast<ssize_t>(json.size()) ||
        lseek(input, 0, SEEK_SET) != 0) {
        if (input >= 0) close(input);
        return -1;
    }
    return run_tool({"/usr/bin/python3", paths().validator.c_str()}, input, true, report);
}

}  // namespace

// A failed assertion returns from here and not from the test, so the caller may go on with a
// document that was never filled.
void expect_success(const RunResult& result, rapidjson::Document& profile) {
    ASSERT_FALSE(result.timed_out) << "the run did not finish";
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.status, 0) << result.err;
    static const std::string prefix = "PL904_PROFILE_JSON=";
    ASSERT_EQ(result.out.compare(0, prefix.size(), prefix), 0) << result.out;
    // The prefix has just been found, so the output is not empty and back() is allowed.
    ASSERT_EQ(result.out.back(), '\n');
    // The first line feed is also the last character, which proves that there is exactly one line.
    ASSERT_EQ(result.out.find('\n'), result.out.size() - 1) << "more than one line";
    const std::string json = json_text(result);
    std::string report;
    const int verdict = run_validator(json, report);
    ASSERT_EQ(verdict, 0) << "validator: " << report;
    // The text is passed with its length, and parsing stops after the first complete value. That
    // nothing else follows is left to the validator, which has seen the same text before.
    profile.Parse<rapidjson::kParseStopWhenDoneFlag>(json.data(), json.size());
    ASSERT_FALSE(profile.HasParseError());
    ASSERT_TRUE(profile.IsObject());
}

// The message is given without its prefix and line feed, and the comparison is exact, so one more
// word on standard error makes the test fail.
void expect_failure(const RunResult& result, const std::string& message) {
    ASSERT_FALSE(result.timed_out) << "the run did not finish";
    ASSERT_TRUE(result.exited) << "killed by signal " << result.signal;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "HANDOFF_PREPARE_FAILED=" + message + "\n");
    EXPECT_EQ(result.status, 1);
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    // The mode given to open is cut by the file creation mask and has no effect on a file that
    // exists already; chmod makes it exact in both cases.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// An existing directory is a failure here, unlike in make_dirs, so a test notices when its tree
// was not empty.
void make_dir(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void make_dirs(const std::string& path, mode_t mode) {
    // Starting at 1 steps over the leading slash. "/data/w/lib" gives "/data", "/data/w" and
    // "/data/w/lib" in turn; parts that exist are accepted, and a doubled or final slash only
    // repeats one. The mode stays subject to the file creation mask.
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(0, next);
        if (mkdir(part.c_str(), mode) != 0) {
            ASSERT_EQ(errno, EEXIST) << part;
        }
        at = next + 1;
    }
}

// The target is stored as text and not looked up, so a link to nothing can be made as well.
void make_symlink(const std::string& target, const std::string& path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

void make_fifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

void make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the array, because the copy below also takes the terminating
    // NUL.
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    // Closing the socket leaves its name in the directory, and that entry is all the tests need.
    close(fd);
}

void make_sparse_file(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // Only the length is set and no data written, so a very large file takes up next to no memory
    // on the tmpfs.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// As in copy_or_die, an empty source counts as a failure, but here it fails the test and does not
// end the harness.
void copy_file(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    ASSERT_TRUE(in) << from;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    ASSERT_TRUE(out) << to;
    ASSERT_EQ(chmod(to.c_str(), mode), 0);
}

void remove_tree(const std::string& path) {
    // The single quotes keep the shell from reading blanks or other signs in the path, which must
    // hold no single quote itself. A path that does not exist is no failure, by -f.
    const std::string command = "rm -rf -- '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened gives an empty string, just like an empty file. spawn_log relies on
// this when a run left no log.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string file_sha256(const std::string& path) {
    // coreutils' sha256sum, independent of the program's own digest code.
    // The file goes in on standard input: given a name holding a line feed
    // or a backslash, sha256sum would escape its output line.
    std::string output;
    const int status = run_tool({"/usr/bin/sha256sum"}, open(path.c_str(), O_RDONLY | O_CLOEXEC),
                                false, output);
    // The digest is the first 64 characters of the line, and the file name after them is dropped.
    // A file that cannot be opened ends here too, since run_tool returns -1 for it, and the result
    // is empty.
    if (status != 0 || output.size() < 64) return std::string();
    return output.substr(0, 64);
}

void set_uptime(const std::string& content) { write_in_place(paths().uptime, content); }

void set_boot_id(const std::string& content) { write_in_place(paths().boot_id, content); }

void set_address(const std::string& interface, const std::string& content) {
    const std::string dir = "/sys/class/net/" + interface;
    if (mkdir(dir.c_str(), 0755) != 0) {
        // An interface that is there already is kept and only its address replaced, so a test can
        // call this again for eth0 after SetUp.
        ASSERT_EQ(errno, EEXIST);
    }
    write_file(dir + "/address", content);
}

void remove_address(const std::string& interface) {
    // The interface's directory stays, so a run finds the interface without an address file. It
    // does not matter if the file was already gone.
    unlink(("/sys/class/net/" + interface + "/address").c_str());
}

std::vector<SpawnRecord> spawn_log() {
    std::vector<SpawnRecord> records;
    std::istringstream lines(read_file(paths().spawn_log));
    std::string line;
    while (std::getline(lines, line)) {
        // The first tab ends the process id and later ones belong to the text: "12", a tab and
        // "/a/b" give 12 and "/a/b". Lines without a tab are skipped.
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        records.push_back({static_cast<pid_t>(std::atoi(line.substr(0, tab).c_str())), line.substr(tab + 1)});
    }
    return records;
}

// The name in parentheses can itself hold blanks and parentheses, so its end is searched from the
// right. For "7 (a b) c) S 3", field 1 is "7", field 2 is "a b) c", field 3 is "S" and field 4 is
// "3". A number past the last field gives an empty string.
std::string stat_field(const std::string& stat_line, int n) {
    if (n == 1) return stat_line.substr(0, stat_line.find(' '));
    const std::size_t open_paren = stat_line.find('(');
    const std::size_t close_paren = stat_line.rfind(')');
    if (n == 2) return stat_line.substr(open_paren + 1, close_paren - open_paren - 1);
    std::istringstream words(stat_line.substr(close_paren + 1));
    std::string word;
    for (int field = 3; words >> word; ++field) {
        if (field == n) return word;
    }
    return std::string();
}

void E2eTest::SetUp() {
    // /data and /sys/class/net are mount points: empty them, keep them.
    ASSERT_EQ(std::system("find /data /sys/class/net -mindepth 1 -delete"), 0);
    set_boot_id("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n");
    set_uptime("12.50 30.00\n");
    // This must follow the emptying, since the address lies below /sys/class/net. The other two
    // fixtures lie in the harness directory and are simply overwritten.
    set_address("eth0", "02:00:00:00:00:01\n");
}

}  // namespace e2e

namespace e2e {

namespace {

// The end of the JSON string that starts with the quote at `at`.
std::size_t skip_json_string(const std::string& json, std::size_t at) {
    for (std::size_t i = at + 1; i < json.size(); ++i) {
        if (json[i] == '\\') {
            ++i;
        } else if (json[i] == '"') {
            return i + 1;
        }
    }
    return std::string::npos;
}

// The end of the value that starts at `at`: strings skipped whole, nesting
// counted, up to the next ',' or closing bracket at the same level.
std::size_t skip_json_value(const std::string& json, std::size_t at) {
    // For {"a":[1,2],"b":3} and the value at 5, the bracket raises the depth, the comma at 7 is
    // passed over, the bracket at 9 brings the depth back to 0, and the comma at 10 is the result.
    int depth = 0;
    std::size_t i = at;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            i = skip_json_string(json, i);
            if (i == std::string::npos) return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // At depth 0 this bracket belongs to the object around the value, so it is left for
            // the caller.
            if (depth == 0) return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
        ++i;
    }
    return std::string::npos;
}

}  // namespace

// Returns names and values as they are written, escapes included. The text must have no spaces
// between its members; when the form is not met the list comes back empty, not cut short.
std::vector<std::pair<std::string, std::string>> top_members(const std::string& json) {
    std::vector<std::pair<std::string, std::string>> members;
    if (json.size() < 2 || json.front() != '{' || json.back() != '}') return {};
    std::size_t i = 1;
    while (i < json.size() - 1) {
        if (json[i] != '"') return {};
        const std::size_t name_end = skip_json_string(json, i);
        if (name_end == std::string::npos || name_end >= json.size() || json[name_end] != ':') {
            return {};
        }
        const std::size_t value_end = skip_json_value(json, name_end + 1);
        if (value_end == std::string::npos) return {};
        // name_end is one past the closing quote. In {"a":1} the name starts at i = 1 and name_end
        // is 4, so one character from position 2 is taken, which leaves out both quotes.
        members.emplace_back(json.substr(i + 1, name_end - i - 2),
                             json.substr(name_end + 1, value_end - name_end - 1));
        i = value_end;
        if (json[i] == ',') {
            ++i;
        } else if (i != json.size() - 1) {
            return {};
        }
    }
    return members;
}

// A string value comes back with its quotes, so an empty string in the JSON is two characters long
// and cannot be taken for a missing member, which gives none.
std::string top_member_text(const std::string& json, const std::string& name) {
    for (const auto& member : top_members(json)) {
        if (member.first == name) return member.second;
    }
    return std::string();
}

const std::vector<std::string>& profile_member_names() {
    static const std::vector<std::string> names = {
        "schema", "sn", "work_dir", "boot_id", "model", "mac", "uid", "uptime",
        "device_id_sha256", "writer", "database", "inventory",
        "caller_root_owner0_supported"};
    return names;
}

void install_spawn_copy(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A file directly below the root needs no directory made, and a path without a slash has none
    // to make.
    if (slash != std::string::npos && slash > 0) {
        make_dirs(path.substr(0, slash));
    }
    copy_file(spawn_helper(), path, 0755);
}

}  // namespace e2e
