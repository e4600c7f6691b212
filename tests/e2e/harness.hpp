#pragma once

// End-to-end harness: runs the real program inside this test process's own
// private mount namespace, where /data is a tmpfs, /proc/uptime and
// /proc/sys/kernel/random/boot_id are bind-mounted fixture files and
// /sys/class/net is a tmpfs. Nothing of it reaches the host.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "common/inventory_entries.hpp"
#include "common/values.hpp"

namespace e2e {

// Where the harness keeps its own files, outside /data: a tmpfs seen only
// in this namespace, readable by every user.
const std::string& harness_dir();
const std::string& spawn_helper();  // the ancestor helper program, mode 0755
const std::string& spawn_log_path();

// Sets up the namespace and the mounts; called once from main.
void setup_namespace();

// The command that starts the program: the program itself, or the emulator
// wrapper (which execs the emulator, keeping the pid) followed by it.
std::vector<std::string> program_command();
// Whether the program runs under an emulator or under valgrind, which
// reserve address space and take time of their own (a launcher that
// installs an app filter and execs the program is no such wrapper).
bool program_is_wrapped();
// The command that runs another program of the Android root (its property
// tool) the way the program under test is run: under the emulator wrapper
// when there is one, natively otherwise; never under the app filter.
std::vector<std::string> root_program_command(const std::string& path);
// Whether the program runs under an app seccomp filter (the harness's
// --app-filter=, in the VMs of tests/vm): a call outside it ends the run
// by SIGSYS, and the run then fails naming the call.
bool program_is_filtered();
// Whether it runs under the emulator wrapper (qemu, which reads QEMU_CPU
// and QEMU_LOG from the environment), and the ELF machine it is built for.
bool program_is_emulated();
unsigned program_machine();
constexpr unsigned kMachineArm = 40;       // ELF's EM_ARM
constexpr unsigned kMachineAarch64 = 183;  // ELF's EM_AARCH64
// When the device program runs on Android's own C library and dynamic
// linker under the emulator: the runtime's root (the emulator's -L), its
// release ("4.4", "5.1"), and the command that starts the harness's copy of
// the linker's output before the mend the same way (its last word). Empty
// otherwise.
const std::string& android_root();
const std::string& android_release();
std::vector<std::string> unmended_command();
// The command that starts the same program built for another ABI (the
// 32-bit one beside a 64-bit one), through its own emulator wrapper; empty
// when the suite was given none.
std::vector<std::string> compare_command();

struct RunOptions {
    // Executables started in order before the program, each the parent of
    // the next: the first is the test's child, the last the program's
    // parent. Each is a copy of the spawn helper.
    std::vector<std::string> ancestors;
    // Run as this user and group (and no supplementary groups) when >= 0.
    int uid = -1;
    int gid = -1;
    // The run is killed after this many seconds and counts as a failure;
    // seconds in which the whole machine stood still (a VM whose host did
    // not run it) are not counted.
    int timeout_seconds = 60;
    // Close the read end of standard output before the program writes.
    bool stdout_reader_gone = false;
    // Standard input closed, not /dev/null, when the program starts.
    bool stdin_closed = false;
    // Standard output's pipe: its capacity in bytes when not 0, and bytes
    // it already holds when the program starts (they come first in
    // RunResult.out).
    int stdout_pipe_size = 0;
    std::string stdout_already_held;
    // Read nothing until the pipe is full and the program sleeps in its
    // write; then stop the program (SIGSTOP) and continue it (SIGCONT),
    // and read on. Without ancestors only: the program must be the test's
    // child. RunResult.stopped_in_write says whether it happened.
    bool stop_in_write = false;
    // Standard output this descriptor of the test's own (a socket, a file
    // the test serves) instead of the pipe, when >= 0; it stays open here,
    // and RunResult.out stays empty.
    int stdout_fd = -1;
    // Extra environment entries for the helper processes.
    std::vector<std::string> environment;
    // Limit on the address space of the started process (RLIMIT_AS), in
    // bytes, when not 0.
    unsigned long address_space_limit = 0;
    // Another command to start in the program's place (unmended_command(),
    // compare_command()); empty: program_command().
    std::vector<std::string> command;
};

struct RunResult {
    std::string out;
    std::string err;
    bool exited = false;  // false: killed by a signal or the timeout
    int status = -1;      // exit status when exited
    int signal = 0;
    bool timed_out = false;
    // When it timed out: where the started process was then, by its /proc
    // files (each thread's state, the kernel's wait channel, the system call
    // it was in with its stack and program counter and the mapping of that
    // counter; the CPU time used, the kernel's stack), and after how long,
    // for the failure's message.
    std::string where_stuck;
    bool stopped_in_write = false;
    double seconds = 0;
    // What the run's processes wrote to the log daemon, "TAG: MESSAGE"
    // each: on Android's own runtime on a real kernel (the VMs of
    // tests/vm), where the harness holds the daemon's socket; empty
    // elsewhere.
    std::vector<std::string> log;
};

// Runs the program with exactly these arguments (argv[1..]).
RunResult run_program(const std::vector<std::string>& args, const RunOptions& options = {});

// Convenience: "--profile", work_dir, sn.
RunResult run_profile(const std::string& work_dir, const std::string& sn = "SN1",
                      const RunOptions& options = {});

// Checks a successful run byte for byte (one line, prefix, nothing on
// standard error, exit 0), has an independent strict parser check the JSON
// and its member order, and returns it parsed.
void expect_success(const RunResult& result, rapidjson::Document& profile);

// Checks a failed run: exactly "HANDOFF_PREPARE_FAILED=<message>\n" on
// standard error, nothing on standard output, exit 1, and has
// tools/check-profile accept the line.
void expect_failure(const RunResult& result, const std::string& message);

// The JSON text of a successful run (between the prefix and the line feed).
std::string json_text(const RunResult& result);

// The file-system helpers shared with the unit suite; each raises
// std::runtime_error, which fails the test, when it cannot do its job.
using pl904_test::change_mode;
using pl904_test::change_owner;
using pl904_test::copy_file;
using pl904_test::empty_directory;
using pl904_test::make_dir;
using pl904_test::make_dirs;
using pl904_test::make_fifo;
using pl904_test::make_names;
using pl904_test::make_socket;
using pl904_test::make_sparse_file;
using pl904_test::make_symlink;
using pl904_test::read_file;
using pl904_test::remove_tree;
using pl904_test::write_file;
using pl904_test::kEmptyDigest;
using pl904_test::kOtherGid;
using pl904_test::kOtherUid;
using pl904_test::as_string;
using pl904_test::find_entry;
using pl904_test::inventory_paths;

// Runs a command of the test's own (its output discarded) and returns its
// exit status, -1 when it did not exit.
int run_command(const std::vector<std::string>& argv);

// Lowercase hexadecimal SHA-256 of a file, by the test's own code.
std::string file_sha256(const std::string& path);

// Device fixtures: replaced in place, so the bind mounts keep showing them.
void set_uptime(const std::string& content);
void set_boot_id(const std::string& content);
// Writes /sys/class/net/<interface>/address; remove_address deletes it.
void set_address(const std::string& interface, const std::string& content);
void remove_address(const std::string& interface);

// Lines "pid<TAB>stat line" logged by the spawn helpers of the last run.
struct SpawnRecord {
    pid_t pid;
    std::string stat_line;
};
std::vector<SpawnRecord> spawn_log();
// Field n (counted from 1) of a stat line, by splitting after the last ')'.
std::string stat_field(const std::string& stat_line, int n);

// Each test starts with an empty /data and the default device fixtures.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Raw JSON text of a profile, read without a JSON library so that the bytes
// the program wrote are what the tests compare.

// The top-level members of a compact JSON object text, in their order: each
// name as written between its quotes and the value's text as written. Empty
// when the text is not a compact object.
std::vector<std::pair<std::string, std::string>> top_members(const std::string& json);

// The text of one top-level member's value; empty when there is none.
std::string top_member_text(const std::string& json, const std::string& name);

// The top-level member names in their fixed order: the order of the
// schema's "properties", as tools/check-profile reads it.
const std::vector<std::string>& profile_member_names();

// The writer member when no ancestor was accepted.
inline const std::string kNoWriterText =
    "{\"pid\":0,\"uid\":999999,\"euid\":999999,\"exe_dev\":0,\"exe_ino\":0,"
    "\"startticks\":0,\"exe_path\":\"\",\"exe_sha256\":\"\"}";

// A directory whose inode number is 2^32 or more, for as long as the object
// lives: XFS numbers the inodes of its later allocation groups from there.
// It lies on an XFS image in the test's /data, mounted through a loop
// device that goes when the mount goes. Where this machine cannot make one
// (no mkfs.xfs, no XFS or loop devices), path is empty and unavailable
// says why.
class HighInodeDirectory {
public:
    HighInodeDirectory();
    ~HighInodeDirectory();
    HighInodeDirectory(const HighInodeDirectory&) = delete;
    HighInodeDirectory& operator=(const HighInodeDirectory&) = delete;

    std::string path;
    std::string unavailable;

private:
    bool mounted_ = false;
};

// What a write to a ServedFile returns: all its bytes taken, none (the
// write returns 0), or the error EINTR, as a device or a file system may
// answer.
enum class WriteAnswer { kTakeAll, kTakeNothing, kInterrupted };

// A file on a FUSE file system that this test process serves itself, to be
// the program's standard output (RunOptions.stdout_fd): the kernel hands
// each write to it to the harness, and the harness's answer is the write's
// result. The write requests are answered by `first` in turn and every
// later one by `then`. Where this machine mounts no FUSE file system (no
// /dev/fuse), fd is -1 and unavailable says why.
class ServedFile {
public:
    ServedFile(std::vector<WriteAnswer> first, WriteAnswer then);
    ~ServedFile();
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;

    int fd = -1;  // the file, open for writing
    std::string unavailable;

    // The write requests so far: how many, the bytes each of the first 16
    // offered, and all the bytes taken, in order.
    std::size_t write_count() const;
    std::vector<std::string> offered() const;
    std::string taken() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
};

// Copies the spawn helper to path (mode 0755), creating missing parent
// directories, so that it can be listed in RunOptions.ancestors.
void install_spawn_copy(const std::string& path);

}  // namespace e2e
