// Command line, work directory rule, outcome lines and the profile text
// itself: member order, string escapes and the double form.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

// These tests judge a run by its exit status and exact output. SetUp empties /data before each
// one, so a test that needs /data/w must make it first.
class CommandLine : public E2eTest {};

// The work directory exists throughout, so a refusal can only come from the form of the arguments
// and not from a missing directory.
TEST_F(CommandLine, EveryOtherFormIsRefused) {
    make_dir("/data/w");
    // The rows vary one thing at a time: the number of arguments, the spelling of the option, and
    // its place. The first row starts the program with no argument at all.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--profile"},
        {"--profile", "/data/w"},
        {"--profile", "/data/w", "SN", "extra"},
        {"--profile=/data/w", "/data/w", "SN"},
        {"--PROFILE", "/data/w", "SN"},
        {"-profile", "/data/w", "SN"},
        {"--profilex", "/data/w", "SN"},
        {"--prof", "/data/w", "SN"},
        {"", "/data/w", "SN"},
        {"/data/w", "--profile", "SN"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        expect_failure(run_program(args), "this binary is inventory-only");
    }
}

// None of these texts may get as far as a look at the directory: a missing directory below /data/
// gives another message, which MissingDirectoryIsUnavailable checks.
TEST_F(CommandLine, WorkDirectoryOutsideDataIsRefused) {
    // The rule is about the text, not about the directory meant. "/data" exists but lacks the
    // slash that makes "/data/" acceptable, "/database/x" shares only its first letters, and
    // "//data/x" would lead the kernel to the same place as "/data/x" and is refused all the same.
    for (const std::string work_dir :
         {"/sdcard/w", "/data", "/database/x", "data/x", "//data/x", "/Data/x", "", "/dat/",
          " /data/x", "/data\\x"}) {
        SCOPED_TRACE(work_dir);
        expect_failure(run_profile(work_dir), "profile outside data");
    }
}

TEST_F(CommandLine, ValidRunPrintsOneProfileLine) {
    make_dir("/data/w");
    rapidjson::Document profile;
    expect_success(run_profile("/data/w", "SN-42"), profile);
    EXPECT_STREQ(profile["schema"].GetString(), "pelr904-preparation-profile-v1");
    EXPECT_STREQ(profile["sn"].GetString(), "SN-42");
    EXPECT_STREQ(profile["work_dir"].GetString(), "/data/w");
}

TEST_F(CommandLine, EmptySerialNumberIsAccepted) {
    make_dir("/data/w");
    const RunResult result = run_profile("/data/w", "");
    rapidjson::Document profile;
    expect_success(result, profile);
    // The raw text is searched, so the member must be there as an empty string; a null or a
    // left-out member would not match.
    EXPECT_NE(json_text(result).find("\"sn\":\"\","), std::string::npos);
}

TEST_F(CommandLine, StdoutReaderGoneStillExitsZero) {
    make_dir("/data/w");
    RunOptions options;
    // run_program closes the read end right after the fork, so the program's line goes to a pipe
    // that nobody can read.
    options.stdout_reader_gone = true;
    const RunResult result = run_profile("/data/w", "SN", options);
    // Writing to such a pipe raises SIGPIPE, which by default ends a process. That would show here
    // as a signal, so it is ruled out before the status is looked at.
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

// With standard input closed the program's first open returns descriptor
// 0, which it owns like any other: the run gives what it gives with
// standard input open, byte for byte. (Under the emulator or valgrind,
// which may take descriptor 0 for themselves, the run must be the same all
// the same; only the native run is sure to hand 0 to the program.)
TEST_F(CommandLine, StandardInputClosedAtStartChangesNothing) {
    // A plugin file, a device identifier and a database give the program several files to open,
    // not just the fixtures.
    make_dirs("/data/w/agent-plugin");
    write_file("/data/w/agent-plugin/p", "plugin");
    write_file("/data/w/.deviceID", "device");
    write_file("/data/w/agent.db", "db");
    const RunResult open_input = run_profile("/data/w");
    RunOptions options;
    options.stdin_closed = true;
    // The serial number is spelled out only because the options come after it. It must equal the
    // default used by the first run, or the two outputs would differ in "sn".
    const RunResult closed_input = run_profile("/data/w", "SN1", options);
    rapidjson::Document profile;
    expect_success(closed_input, profile);
    // Inode and device numbers are part of the output, so both runs have to look at the same
    // untouched tree.
    EXPECT_EQ(closed_input.out, open_input.out);
}

// The program holds the file creation mask at 077 while it runs: a FIFO put
// over /proc/uptime holds it in its read, and meanwhile the test reads the
// mask from its /proc status.
TEST_F(CommandLine, FileCreationMaskIs077WhileTheProgramRuns) {
    make_dir("/data/w");
    make_fifo("/data/uptime-fifo");
    // This mount lies on top of the fixture that setup_namespace bound over the same file, and
    // hides it for the length of this test.
    ASSERT_EQ(mount("/data/uptime-fifo", "/proc/uptime", nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        // A destructor does this so that a failed assertion cannot leave the FIFO in place. One
        // umount takes away only the topmost mount, and the ordinary uptime fixture shows again
        // for the next test.
        ~Unmount() { umount2("/proc/uptime", 0); }
    } unmount;

    // This text stays if the process is never found, and then appears in the failure message of
    // the comparison below.
    std::string umask_line = "(not read)";
    // A second thread is needed because run_profile returns only when the program has ended, while
    // the program waits in its read until somebody writes to the FIFO.
    std::thread feeder([&umask_line] {
        // A writer's non-blocking open succeeds once the program has the
        // FIFO open for reading.
        int fd = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            // While nobody reads, a non-blocking open for writing fails at once, and the loop
            // tries again. A blocking one would hold this thread for good if the program never
            // came to its read.
            fd = open("/data/uptime-fifo", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        DIR* proc = opendir("/proc");
        // Names that are no process mostly have no cmdline below them and are skipped. "." does
        // open, as the kernel's own command line, and is passed over because it lacks the serial
        // number.
        while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
            const std::string base = std::string("/proc/") + entry->d_name;
            const int cmdline_fd = open((base + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (cmdline_fd < 0) continue;
            char buffer[4096];
            const ssize_t n = read(cmdline_fd, buffer, sizeof buffer);
            close(cmdline_fd);
            // The arguments in cmdline are separated by NUL bytes, so the string is built with its
            // length; otherwise the search would end after the first argument. The serial number
            // serves as the mark of this run.
            if (n <= 0 || std::string(buffer, static_cast<std::size_t>(n)).find("SN-UMASK") ==
                              std::string::npos) {
                continue;
            }
            std::string status;
            try {
                status = read_file(base + "/status");
            } catch (const std::exception&) {
                continue;
            }
            const std::size_t at = status.find("Umask:");
            // The line is cut before its line feed, which leaves "Umask:", a tab and the octal
            // digits.
            if (at != std::string::npos) umask_line = status.substr(at, status.find('\n', at) - at);
        }
        if (proc != nullptr) closedir(proc);
        // Nothing is written until the scan is over: these bytes release the program, which could
        // end before its status was read.
        const std::string uptime = "12.5 3.0\n";
        if (write(fd, uptime.data(), uptime.size()) < 0) umask_line += " (uptime not written)";
        // With the last writer gone the program's read meets the end of the file.
        close(fd);
    });
    const RunResult result = run_profile("/data/w", "SN-UMASK");
    // The thread writes umask_line, so it must be joined before the comparison reads it.
    feeder.join();
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_EQ(umask_line, "Umask:\t0077");
    EXPECT_EQ(top_member_text(json_text(result), "uptime"), "12.5");
}

class ProfileText : public E2eTest {};

TEST_F(ProfileText, WholeProfileOfAnEmptyWorkDirectory) {
    make_dir("/data/w");
    const RunResult result = run_profile("/data/w", "SN-7");
    rapidjson::Document profile;
    expect_success(result, profile);
    // The whole text is compared, which fixes member order and the absence of spaces too. The
    // values are those of SetUp: the boot id without its line feed, and 12.50 written as 12.5.
    // Without a database file its numbers are all 0.
    EXPECT_EQ(json_text(result),
              "{\"schema\":\"pelr904-preparation-profile-v1\",\"sn\":\"SN-7\","
              "\"work_dir\":\"/data/w\",\"boot_id\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\","
              "\"model\":\"\",\"mac\":\"02:00:00:00:00:01\",\"uid\":0,\"uptime\":12.5,"
              "\"device_id_sha256\":\"\",\"writer\":" +
                  kNoWriterText +
                  ",\"database\":{\"present\":false,\"uid\":0,\"gid\":0,\"ino\":0,\"dev\":0},"
                  "\"inventory\":[],\"caller_root_owner0_supported\":false}");
}

TEST_F(ProfileText, MembersKeepTheirOrderWhenEveryOneIsFilled) {
    // A writer, a database file, a device identifier and inventory entries:
    // the thirteen members still come in the same order.
    make_dirs("/data/w/agent-plugin/lib");
    write_file("/data/w/agent-plugin/lib/x.so", "elf");
    write_file("/data/w/agent.db", "db");
    write_file("/data/w/.deviceID", "device");
    // The helper is copied to a path inside the work directory and then named as the run's
    // ancestor, so that the process above the program runs from there.
    install_spawn_copy("/data/w/agent_host1");
    RunOptions options;
    options.ancestors = {"/data/w/agent_host1"};
    const RunResult result = run_profile("/data/w", "SN", options);
    rapidjson::Document profile;
    expect_success(result, profile);
    std::vector<std::string> names;
    for (const auto& member : top_members(json_text(result))) names.push_back(member.first);
    // Comparing whole lists catches a missing, added or repeated member as well as a changed
    // order.
    EXPECT_EQ(names, profile_member_names());
    // The empty work directory, run without such an ancestor, gives "false" for the same member in
    // the test above.
    EXPECT_EQ(top_member_text(json_text(result), "caller_root_owner0_supported"), "true");
}

class Escapes : public E2eTest {};

TEST_F(Escapes, SerialNumberCarriesEveryByteEscapedByTheTable) {
    make_dir("/data/w");
    std::string sn;
    // The bytes start at 0x01 because a command line argument ends at its first NUL. The NUL byte
    // is tested through a file below.
    for (int byte = 0x01; byte <= 0xFF; ++byte) sn.push_back(static_cast<char>(byte));
    std::string expected =
        R"("\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000B\f\r\u000E\u000F)"
        R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001A\u001B)"
        R"(\u001C\u001D\u001E\u001F)";
    // From 0x20 on only the quote and the backslash are escaped. Bytes from 0x80 up go out
    // unchanged, although this run of them is no valid UTF-8.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == '"') {
            expected += "\\\"";
        } else if (byte == '\\') {
            expected += "\\\\";
        } else {
            expected.push_back(static_cast<char>(byte));
        }
    }
    expected += '"';
    const RunResult result = run_profile("/data/w", sn);
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_EQ(top_member_text(json_text(result), "sn"), expected);
    // Besides the exact text, the parsed value must give back all 255 bytes. The length is passed
    // so that the comparison does not rest on a terminating NUL.
    EXPECT_EQ(std::string(profile["sn"].GetString(), profile["sn"].GetStringLength()), sn);
}

TEST_F(Escapes, WorkDirectoryBytesAreWrittenByTheTable) {
    // The odd bytes stand in a parent directory, with "/in" below it, so they must survive in the
    // middle of a path and not only at its end.
    const std::string work_dir = std::string("/data/q\"b\\s\b\t\n\f\r") + "\x01" + "\x1F" +
                                 "\x7F" + "\x80" + "\xC3\xA9" + "\xFF" + "/in";
    make_dirs(work_dir);
    const RunResult result = run_profile(work_dir, "SN");
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_EQ(top_member_text(json_text(result), "work_dir"),
              R"("/data/q\"b\\s\b\t\n\f\r\u0001\u001F)" + std::string("\x7F\x80\xC3\xA9\xFF") +
                  R"(/in")");
}

TEST_F(Escapes, NulByteFromAFileIsEscapedAndTheTextGoesOn) {
    make_dir("/data/w");
    // The length 7 is given because a string made from the bare literal would end at the first
    // NUL, after "ab".
    set_boot_id(std::string("ab\0cd\0\n", 7));
    const RunResult result = run_profile("/data/w", "SN");
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_EQ(top_member_text(json_text(result), "boot_id"), R"("ab\u0000cd\u0000")");
    // The member that follows boot_id must still be whole, which shows that the NUL did not cut
    // the text.
    EXPECT_EQ(top_member_text(json_text(result), "model"), "\"\"");
}

class DoubleForm : public E2eTest {};

TEST_F(DoubleForm, UptimeIsWrittenInTheShortestForm) {
    make_dir("/data/w");
    // The pairs show where the form changes: 100 gains ".0", 0.000001 stays plain while 0.00000015
    // becomes 1.5e-7, and 1e21 keeps its exponent. Minus zero keeps its sign, and a second number
    // on the line is ignored.
    const struct {
        const char* fixture;
        const char* written;
    } cases[] = {
        {"0 0\n", "0.0"},          {"100 5\n", "100.0"},      {"12.5 3.0\n", "12.5"},
        {"1e21\n", "1e21"},        {"0.00000015\n", "1.5e-7"}, {"-0\n", "-0.0"},
        {"8.04 1.00\n", "8.04"},   {"0.000001\n", "0.000001"}, {"123456.78 9\n", "123456.78"},
        {"1e22\n", "1e22"},        {"-2.5\n", "-2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        set_uptime(c.fixture);
        const RunResult result = run_profile("/data/w", "SN");
        rapidjson::Document profile;
        expect_success(result, profile);
        EXPECT_EQ(top_member_text(json_text(result), "uptime"), c.written);
    }
}

TEST_F(DoubleForm, NonFiniteUptimeFailsWithoutPrintingAProfile) {
    // strtod turns these texts into an infinity or NaN, which the JSON writer
    // refuses; the run must not print the truncated text as a profile.
    make_dir("/data/w");
    // 1e999 is written as a finite number but is beyond the range of a double, so it becomes an
    // infinity like the spelled-out ones. "-infinity" also does without a line feed.
    for (const char* fixture : {"inf\n", "1e999 3\n", "-infinity", "nan\n"}) {
        SCOPED_TRACE(fixture);
        set_uptime(fixture);
        expect_failure(run_profile("/data/w", "SN"), "profile serialization failed");
    }
}

class WorkDirectory : public E2eTest {};

// A work directory that ends in "/" (also /data/ itself) is carried byte for
// byte; the paths formed from it have "//" after it, which the file system
// reads as one separator.
TEST_F(WorkDirectory, FinalSlashIsKeptAndDoublesInDerivedPaths) {
    const struct {
        const char* work_dir;
        const char* directory;  // as the test makes it
        bool plugin;
        std::vector<std::string> paths;  // sorted
    } cases[] = {
        // /data/ holds only what this test puts there.
        {"/data/", "/data", true,
         {"/data//.deviceID", "/data//agent-plugin", "/data//agent-plugin/p", "/data//agent.db"}},
        {"/data/x/", "/data/x", false, {"/data/x//.deviceID", "/data/x//agent.db"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work_dir);
        const std::string dir = c.directory;
        // /data is a mount point that is already there, and make_dir counts an existing directory
        // as a failure.
        if (dir != "/data") make_dir(dir);
        // The directory's name is part of the content, so the two cases have different digests and
        // one cannot pass with the other's.
        write_file(dir + "/.deviceID", "id of " + dir);
        write_file(dir + "/agent.db", "db");
        if (c.plugin) {
            make_dir(dir + "/agent-plugin");
            write_file(dir + "/agent-plugin/p", "plugin");
        }
        const RunResult result = run_profile(c.work_dir, "SN");
        rapidjson::Document profile;
        expect_success(result, profile);
        const std::string json = json_text(result);
        EXPECT_EQ(top_member_text(json, "work_dir"), "\"" + std::string(c.work_dir) + "\"");
        EXPECT_EQ(top_member_text(json, "device_id_sha256"),
                  "\"" + file_sha256(dir + "/.deviceID") + "\"");
        EXPECT_TRUE(profile["database"]["present"].GetBool());
        std::vector<std::string> paths = inventory_paths(profile["inventory"]);
        // This test is about the paths and not about the order in which a directory lists them, so
        // both sides are sorted.
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths);
        // Whatever one case leaves in /data would otherwise be there for the next.
        empty_directory("/data");
    }
}

// The path passes the rule about /data/, so the run gets as far as the directory itself and fails
// there with a message of its own.
TEST_F(WorkDirectory, MissingDirectoryIsUnavailable) {
    expect_failure(run_profile("/data/none", "SN"), "directory unavailable");
}

}  // namespace
}  // namespace e2e
