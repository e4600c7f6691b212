// Hostile trees, command lines and process trees: whatever they hold, a run
// ends with exactly one correct line, the right exit status, within a bound
// of seconds, and follows no link it should not.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/json_escape.hpp"
#include "harness.hpp"

namespace e2e {
namespace {

// Generous: only a run that hangs comes near it.
constexpr double kBoundSeconds = 20.0;

using pl904_test::json_escaped;

void expect_bounded(const RunResult& result) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_LT(result.seconds, kBoundSeconds);
}

// An entry that is neither followed nor digested: its own lstat values.
void expect_other(const rapidjson::Document& profile, const std::string& path, bool symlink) {
    SCOPED_TRACE(path);
    const rapidjson::Value* entry = find_entry(profile["inventory"], path);
    ASSERT_NE(entry, nullptr);
    struct stat status;
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_STREQ((*entry)["type"].GetString(), "other");
    EXPECT_EQ((*entry)["symlink"].GetBool(), symlink);
    EXPECT_EQ((*entry)["size"].GetUint64(), static_cast<std::uint64_t>(status.st_size));
    EXPECT_EQ((*entry)["stat_identity"]["ino"].GetUint64(), static_cast<std::uint64_t>(status.st_ino));
    EXPECT_FALSE(entry->HasMember("sha256"));
}

// A run while the test holds the FIFO open for writing and never writes.
RunResult run_holding_open(const std::string& fifo, const std::string& work_dir) {
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << fifo;
    const RunResult result = run_profile(work_dir);
    if (writer >= 0) close(writer);
    return result;
}

class Hostile : public E2eTest {};

TEST_F(Hostile, NamesWithAnyByteAreWrittenEscapedByteForByte) {
    const std::string w = "/data/w";
    const std::string plugin = w + "/agent-plugin";
    make_dirs(plugin);
    std::string every_byte;  // 0x01 to 0xFF without "/": 254 bytes
    for (int byte = 1; byte <= 0xFF; ++byte) {
        if (byte != '/') every_byte += static_cast<char>(byte);
    }
    const std::vector<std::string> names = {
        "line\nfeed",
        "double\"quote",
        "back\\slash",
        std::string("controls\x01\x02\x08\x09\x0b\x0c\x0d\x1b\x1f\x7f"),
        std::string("high\x80\x9f\xa0\xc3\xa9\xed\xa0\x80\xfe\xff"),
        every_byte,
    };
    for (const std::string& name : names) {
        write_file(plugin + "/" + name, "content of " + name);
    }
    // A hostile directory name is descended into, and its paths carry it.
    const std::string dir = plugin + "/dir\n\"\\\x01\xff";
    make_dir(dir);
    write_file(dir + "/inner", "inner");

    const RunResult result = run_profile(w);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    const std::string json = json_text(result);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(plugin + "/" + name);
    paths.push_back(dir + "/inner");
    for (const std::string& path : paths) {
        SCOPED_TRACE(json_escaped(path));
        EXPECT_NE(json.find("{\"path\":" + json_escaped(path) + ",\"type\":\"file\",\"symlink\":false,"),
                  std::string::npos);
        const rapidjson::Value* entry = find_entry(profile["inventory"], path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(as_string((*entry)["sha256"]), file_sha256(path));
    }
    EXPECT_NE(json.find("{\"path\":" + json_escaped(dir) + ",\"type\":\"directory\","), std::string::npos);
    EXPECT_EQ(profile["inventory"].Size(), 1 + names.size() + 1 + 1);
}

TEST_F(Hostile, LongestNamesAndPathsUpToPathMax) {
    // A work directory of 2803 bytes, then the plugin tree down to the
    // deepest listed directory in names of 255 bytes: an entry name of 254
    // bytes there gives a path of 4095 bytes (the longest a system call
    // takes), one of 255 bytes a path of 4096, whose lstat fails, so that
    // entry is left out without failing the run.
    std::string w = "/data";
    for (int i = 0; i < 10; ++i) w += "/" + std::string(255, static_cast<char>('a' + i));
    w += "/" + std::string(237, 'w');
    ASSERT_EQ(w.size(), 2803u);
    std::string deepest = w + "/agent-plugin";
    for (char c : {'A', 'B', 'C', 'D'}) deepest += "/" + std::string(255, c);
    make_dirs(deepest);
    const std::string reported = deepest + "/" + std::string(254, 'r');
    ASSERT_EQ(reported.size(), 4095u);
    write_file(reported, "at the limit");
    {
        const int dir = open(deepest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        const int fd = openat(dir, std::string(255, 's').c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
        close(dir);
    }

    const RunResult result = run_profile(w);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    // agent-plugin, A, B, C, D and the one file whose path fits.
    ASSERT_EQ(profile["inventory"].Size(), 6u);
    const rapidjson::Value* entry = find_entry(profile["inventory"], reported);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(as_string((*entry)["sha256"]), file_sha256(reported));
    EXPECT_NE(find_entry(profile["inventory"], deepest), nullptr);
}

TEST_F(Hostile, WorkDirectoryLongerThanPathMaxIsUnavailable) {
    const RunResult result = run_profile("/data/" + std::string(5000, 'x'));
    expect_bounded(result);
    expect_failure(result, "directory unavailable");
}

TEST_F(Hostile, SymbolicLinkLoopsAreReportedAndNeverFollowed) {
    const std::string w = "/data/w";
    const std::string plugin = w + "/agent-plugin";
    make_dirs(plugin + "/sub");
    make_symlink("self", plugin + "/self");
    make_symlink("ping", plugin + "/pong");
    make_symlink("pong", plugin + "/ping");
    make_symlink("..", plugin + "/sub/up");
    make_symlink(".", plugin + "/.vrr_here");
    make_symlink("/", plugin + "/root");
    make_symlink(".deviceID", w + "/.deviceID");

    const RunResult result = run_profile(w);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    for (const std::string name : {"self", "pong", "ping", "sub/up", ".vrr_here", "root"}) {
        expect_other(profile, plugin + "/" + name, true);
    }
    // The work directory's two entries, agent-plugin's six and sub's one.
    EXPECT_EQ(profile["inventory"].Size(), 9u);
    EXPECT_STREQ(profile["device_id_sha256"].GetString(), "");
}

TEST_F(Hostile, LongestSymbolicLinkTargetIsReportedByItsLength) {
    const std::string w = "/data/w";
    const std::string plugin = w + "/agent-plugin";
    make_dirs(plugin);
    // The kernel takes link texts below PATH_MAX: try longer ones first and
    // keep the longest accepted (4095 bytes on Linux).
    const std::string link = plugin + "/long";
    std::size_t length = 0;
    for (const std::size_t wanted : {65536u, 8192u, 4097u, 4096u, 4095u}) {
        std::string target;
        while (target.size() < wanted) target += "d/";
        target.resize(wanted);
        if (symlink(target.c_str(), link.c_str()) == 0) {
            length = wanted;
            break;
        }
        ASSERT_EQ(errno, ENAMETOOLONG) << wanted;
    }
    ASSERT_GE(length, 4095u);
    make_symlink(std::string(4095, 'x'), w + "/.deviceID");
    make_symlink(std::string(4095, 'y'), w + "/agent.db");

    const RunResult result = run_profile(w);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    expect_other(profile, link, true);
    EXPECT_EQ((*find_entry(profile["inventory"], link))["size"].GetUint64(), length);
    EXPECT_STREQ(profile["device_id_sha256"].GetString(), "");
    EXPECT_FALSE(profile["database"]["present"].GetBool());
    EXPECT_EQ((*find_entry(profile["inventory"], w + "/.deviceID"))["size"].GetUint64(), 4095u);
}

TEST_F(Hostile, DeviceIdThatIsNoRegularFileFinishesAtOnce) {
    const std::string w = "/data/w";
    const std::string device_id = w + "/.deviceID";
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"FIFO without a writer", [](const std::string& p) { make_fifo(p); }, kEmptyDigest},
        {"link to /dev/zero, a device: never opened", [](const std::string& p) { make_symlink("/dev/zero", p); }, ""},
        {"link to a directory", [](const std::string& p) { make_symlink("/data", p); }, kEmptyDigest},
        {"directory", [](const std::string& p) { make_dir(p); }, kEmptyDigest},
        {"socket", [](const std::string& p) { make_socket(p); }, ""},
        {"dangling link", [](const std::string& p) { make_symlink("/data/none", p); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(w);
        make_dir(w);
        c.make(device_id);
        const RunResult result = run_profile(w);
        expect_bounded(result);
        rapidjson::Document profile;
        expect_success(result, profile);
        EXPECT_EQ(as_string(profile["device_id_sha256"]), c.digest);
    }
}

TEST_F(Hostile, DeviceIdFifoWithASilentWriterFinishesAtOnce) {
    // A writer holds the FIFO open and never writes: the read finds nothing
    // to read instead of waiting for it.
    const std::string w = "/data/w";
    make_dir(w);
    make_fifo(w + "/.deviceID");
    const RunResult result = run_holding_open(w + "/.deviceID", w);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_EQ(as_string(profile["device_id_sha256"]), kEmptyDigest);
}

TEST_F(Hostile, SpecialFilesInThePluginTreeAreNeverOpened) {
    const std::string w = "/data/w";
    const std::string plugin = w + "/agent-plugin";
    make_dirs(plugin);
    make_fifo(plugin + "/pipe");
    make_fifo(plugin + "/.vrr_pipe");
    make_fifo(plugin + "/held");
    make_socket(plugin + "/socket");
    std::vector<std::string> others = {"pipe", ".vrr_pipe", "held", "socket"};
    // Device nodes: opening them would read forever or take a terminal.
    if (mknod((plugin + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
        others.push_back("zero");
    }
    if (mknod((plugin + "/tty").c_str(), S_IFCHR | 0666, makedev(5, 0)) == 0) {
        others.push_back("tty");
    }
    write_file(plugin + "/plain", "plain");

    const RunResult result = run_holding_open(plugin + "/held", w);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    for (const std::string& name : others) {
        expect_other(profile, plugin + "/" + name, false);
    }
    EXPECT_EQ(as_string((*find_entry(profile["inventory"], plugin + "/plain"))["sha256"]),
              file_sha256(plugin + "/plain"));
}

TEST_F(Hostile, LongestArgumentWithEveryByteIsTheSerialNumber) {
    // The longest single argument the kernel passes (131071 bytes), made of
    // every byte but NUL.
    std::string sn;
    while (sn.size() < 131071) sn += static_cast<char>(1 + sn.size() % 255);
    make_dir("/data/w");

    const RunResult result = run_profile("/data/w", sn);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    EXPECT_EQ(top_member_text(json_text(result), "sn"), json_escaped(sn));
}

TEST_F(Hostile, AncestorWithAnOversizeCommandLineFailsTheRun) {
    // Every examined ancestor's command line is read within 16384 bytes: a
    // writer started with a long argument list ends the run.
    const std::string w = "/data/w";
    make_dir(w);
    install_spawn_copy(w + "/agent_host1");
    RunOptions options;
    options.ancestors = {w + "/agent_host1"};
    const RunResult result = run_profile(w, std::string(16384, 's'), options);
    expect_bounded(result);
    expect_failure(result, "oversize input");
}

TEST_F(Hostile, WriterInAWorkDirectoryOfHostileBytes) {
    const std::string w = std::string("/data/w\n\"\\\x01\x1f\x7f\x80\xff ");
    make_dir(w);
    install_spawn_copy(w + "/agent_host1");
    RunOptions options;
    options.ancestors = {w + "/agent_host1"};

    const RunResult result = run_profile(w, "SN", options);
    expect_bounded(result);
    rapidjson::Document profile;
    expect_success(result, profile);
    const std::string json = json_text(result);
    EXPECT_EQ(top_member_text(json, "work_dir"), json_escaped(w));
    EXPECT_EQ(as_string(profile["writer"]["exe_path"]), w + "/agent_host1");
    EXPECT_EQ(as_string(profile["writer"]["exe_sha256"]), file_sha256(w + "/agent_host1"));
    EXPECT_NE(json.find("{\"path\":" + json_escaped(w + "/agent_host1") + ",\"type\":\"file\","),
              std::string::npos);
}

// The processes left to this test process, as subreaper, by an ancestor
// that exited: reaped within the bound, with their exit statuses.
std::vector<int> reap_orphans(std::size_t expected) {
    std::vector<int> statuses;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (statuses.size() < expected && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            statuses.push_back(status);
        } else if (pid < 0 && errno == ECHILD) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return statuses;
}

TEST_F(Hostile, AncestorThatExitsDuringTheRun) {
    // One copy of the helper starts its child and exits at once. The
    // program then either still sees it (a process that is going away) or
    // finds itself reparented; either way it prints one valid line and
    // exits 0. This test process is made the subreaper, so the orphaned
    // program's own exit status can be read.
    const std::string w = "/data/w";
    make_dir(w);
    install_spawn_copy(w + "/agent_host1");
    install_spawn_copy(w + "/relay");
    struct Chain {
        const char* what;
        std::vector<std::string> ancestors;
        std::string exits;
    };
    const std::vector<Chain> chains = {
        {"the accepted parent exits", {w + "/agent_host1"}, w + "/agent_host1"},
        {"a refused parent between it and the writer exits", {w + "/agent_host1", w + "/relay"}, w + "/relay"},
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.what);
        RunOptions options;
        options.ancestors = chain.ancestors;
        options.environment = {"PL904_SPAWN_EXIT_EARLY=" + chain.exits};
        const RunResult result = run_profile(w, "SN", options);
        const std::vector<int> orphans = reap_orphans(1);
        expect_bounded(result);
        rapidjson::Document profile;
        expect_success(result, profile);
        ASSERT_EQ(orphans.size(), 1u) << "the program was not left to this process";
        EXPECT_TRUE(WIFEXITED(orphans[0]) && WEXITSTATUS(orphans[0]) == 0) << orphans[0];
        // The writer is the accepted helper, if it was still there when it
        // was examined, or none at all.
        const std::vector<SpawnRecord> spawned = spawn_log();
        ASSERT_FALSE(spawned.empty());
        const int pid = profile["writer"]["pid"].GetInt();
        EXPECT_TRUE(pid == 0 || pid == spawned[0].pid) << pid;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace e2e
