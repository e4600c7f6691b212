// Device facts: boot id, model, hardware address, uid, uptime and the
// device identifier digest, from fixtures in the test's mount namespace.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {


class DeviceFacts : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        make_dir("/data/w");
    }

    // The profile text of a successful run of /data/w.
    static std::string profile_text(const RunOptions& options = {}) {
        const RunResult result = run_profile("/data/w", "SN", options);
        rapidjson::Document profile;
        expect_success(result, profile);
        return json_text(result);
    }
};

TEST_F(DeviceFacts, BootIdIsTheTrimmedFileWithinItsLimit) {
    const struct {
        std::string fixture;
        std::string written;
    } cases[] = {
        {"6f1c7a92-2b7e-4c55-9d1e-3a8f0b6c5d4e\n", "\"6f1c7a92-2b7e-4c55-9d1e-3a8f0b6c5d4e\""},
        {std::string(80, 'b'), "\"" + std::string(80, 'b') + "\""},
        {std::string(78, 'c') + "\r\n", "\"" + std::string(78, 'c') + "\""},
        {" id \r\n \n", "\" id\""},
        {"id\t\n", "\"id\\t\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        set_boot_id(c.fixture);
        EXPECT_EQ(top_member_text(profile_text(), "boot_id"), c.written);
    }
}

TEST_F(DeviceFacts, BootIdOverItsLimitFailsTheRun) {
    set_boot_id(std::string(81, 'b'));
    expect_failure(run_profile("/data/w", "SN"), "oversize input");
    set_boot_id(std::string(80, 'b') + "\n");
    expect_failure(run_profile("/data/w", "SN"), "oversize input");
}

TEST_F(DeviceFacts, ModelIsEmptyWithoutAndroidProperties) {
    EXPECT_EQ(top_member_text(profile_text(), "model"), "\"\"");
}

TEST_F(DeviceFacts, MacIsEth0ElseWlan0) {
    const char* const kMissing = nullptr;
    const std::string oversize(81, 'f');
    const struct {
        const char* eth0;
        const char* wlan0;
        const char* written;
    } cases[] = {
        {"", "02:00:00:00:00:02\n", "\"02:00:00:00:00:02\""},
        {"\n\r \n", "02:00:00:00:00:02\n", "\"02:00:00:00:00:02\""},
        {kMissing, "02:00:00:00:00:02\n", "\"02:00:00:00:00:02\""},
        // An address is an address, all zeros included: wlan0 (here over
        // its limit, which would fail the run) is not read.
        {"00:00:00:00:00:00\n", oversize.c_str(), "\"00:00:00:00:00:00\""},
        {"AA:BB:CC:DD:EE:0F\n", kMissing, "\"AA:BB:CC:DD:EE:0F\""},
        // Short is not empty: eth0's text stands, wlan0's is not read.
        {"1\n", "02:00:00:00:00:02\n", "\"1\""},
        {"ab", "02:00:00:00:00:02\n", "\"ab\""},
        {" 02:00:00:00:00:03 \r\n", kMissing, "\" 02:00:00:00:00:03\""},
        {kMissing, kMissing, "\"\""},
        {"", "\n", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("eth0=") + (c.eth0 ? c.eth0 : "(missing)") +
                     " wlan0=" + (c.wlan0 ? c.wlan0 : "(missing)"));
        remove_address("eth0");
        remove_address("wlan0");
        if (c.eth0 != kMissing) set_address("eth0", c.eth0);
        if (c.wlan0 != kMissing) set_address("wlan0", c.wlan0);
        EXPECT_EQ(top_member_text(profile_text(), "mac"), c.written);
    }
}

TEST_F(DeviceFacts, AddressFileOverItsLimitFailsTheRun) {
    // eth0 is read first whatever wlan0 holds.
    set_address("eth0", std::string(81, 'e'));
    set_address("wlan0", "02:00:00:00:00:02\n");
    expect_failure(run_profile("/data/w", "SN"), "oversize input");
    // wlan0 counts once it is read.
    set_address("eth0", "\n");
    set_address("wlan0", std::string(81, 'w'));
    expect_failure(run_profile("/data/w", "SN"), "oversize input");
}

TEST_F(DeviceFacts, UptimeIsTheFirstNumberOfTheFile) {
    const struct {
        std::string fixture;
        const char* written;
    } cases[] = {
        {"12.5 3.0\n", "12.5"},
        {"0", "0.0"},
        {"abc", "0.0"},
        {"", "0.0"},
        {" \t7.25 1.00\n", "7.25"},
        {"42abc", "42.0"},
        {"3.5 " + std::string(124, 'x'), "3.5"},  // exactly 128 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        set_uptime(c.fixture);
        EXPECT_EQ(top_member_text(profile_text(), "uptime"), c.written);
    }
}

TEST_F(DeviceFacts, UptimeOverItsLimitFailsTheRun) {
    set_uptime("3.5 " + std::string(125, 'x'));  // 129 bytes
    expect_failure(run_profile("/data/w", "SN"), "oversize input");
}

TEST_F(DeviceFacts, UidIsTheCallersRealUid) {
    EXPECT_EQ(top_member_text(profile_text(), "uid"), "0");
    RunOptions other;
    other.uid = kOtherUid;
    other.gid = kOtherUid;
    EXPECT_EQ(top_member_text(profile_text(other), "uid"), "12345");
}

TEST_F(DeviceFacts, DeviceIdDigestFollowsTheFile) {
    const std::string empty_digest = "\"" + file_sha256("/dev/null") + "\"";
    ASSERT_EQ(empty_digest, "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"");
    write_file("/data/target", "device-7\n");
    const std::string target_digest = "\"" + file_sha256("/data/target") + "\"";
    const std::string id = "/data/w/.deviceID";

    const struct {
        const char* what;
        void (*make)(const std::string& path);
        std::string written;
    } cases[] = {
        {"regular file", [](const std::string& p) { write_file(p, "device-7\n"); }, target_digest},
        {"empty file", [](const std::string& p) { write_file(p, ""); }, empty_digest},
        {"missing", [](const std::string&) {}, "\"\""},
        {"link to a file", [](const std::string& p) { make_symlink("/data/target", p); },
         target_digest},
        {"dangling link", [](const std::string& p) { make_symlink("/data/gone", p); }, "\"\""},
        // A FIFO with no writer must not stall the run; it reads as empty.
        {"fifo", [](const std::string& p) { make_fifo(p); }, empty_digest},
        // A directory opens, and its first read fails: zero bytes digested.
        {"directory", [](const std::string& p) { make_dir(p); }, empty_digest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(id);
        c.make(id);
        RunOptions options;
        options.timeout_seconds = 120;
        EXPECT_EQ(top_member_text(profile_text(options), "device_id_sha256"), c.written);
    }
}

// The events that a watch for opens has gathered since the last call.
int opens_seen(int watch) {
    int seen = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(watch, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++seen;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return seen;
}

// The device number of a block device that opens here: a loop device,
// which opens whether or not a file is bound to it, else any other; 0 when
// none does.
dev_t openable_block_device() {
    std::vector<std::string> names;
    DIR* devices = opendir("/sys/dev/block");
    while (const dirent* entry = devices != nullptr ? readdir(devices) : nullptr) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    if (devices != nullptr) closedir(devices);
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& name) { return name.rfind("7:", 0) == 0; });
    for (const std::string& name : names) {
        unsigned major_number = 0;
        unsigned minor_number = 0;
        if (std::sscanf(name.c_str(), "%u:%u", &major_number, &minor_number) != 2) continue;
        const dev_t device = makedev(major_number, minor_number);
        if (mknod("/data/probe", S_IFBLK | 0600, device) != 0) return 0;
        const int fd = open("/data/probe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        unlink("/data/probe");
        if (fd >= 0) {
            close(fd);
            return device;
        }
    }
    return 0;
}

// The program often runs as root: whoever can write the work directory must
// not be able to make it open a device node (a watchdog, a modem, a disk),
// whose open has effects of its own. A watch reports every real open of
// the node; locating it without opening (O_PATH) is not reported.
TEST_F(DeviceFacts, DeviceIdNeverOpensADeviceNode) {
    struct stat null_status;
    ASSERT_EQ(stat("/dev/null", &null_status), 0);
    struct Node {
        const char* kind;
        mode_t type;
        dev_t device;
    };
    std::vector<Node> nodes = {{"character device", S_IFCHR, null_status.st_rdev}};
    if (mknod("/data/node", S_IFCHR | 0666, null_status.st_rdev) != 0) {
        GTEST_SKIP() << "mknod is not allowed here: " << std::strerror(errno);
    }
    unlink("/data/node");
    if (const dev_t block = openable_block_device()) {
        nodes.push_back({"block device", S_IFBLK, block});
    } else {
        std::printf("note: no block device opens here; only a character device was tried\n");
    }
    const struct {
        const char* what;
        const char* target;  // of the link .deviceID; none: .deviceID is the node
    } cases[] = {
        {"a link to the node", "/data/node"},
        {"a link to a link to the node", "/data/node-link"},
        {"the node itself", nullptr},
    };
    for (const Node& node : nodes) {
        SCOPED_TRACE(node.kind);
        ASSERT_EQ(mknod("/data/node", node.type | 0600, node.device), 0) << std::strerror(errno);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, "/data/node", IN_OPEN), 0);
        {
            // The watch itself sees an open.
            const int fd = open("/data/node", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            close(fd);
            ASSERT_EQ(opens_seen(watch), 1);
        }
        make_symlink("/data/node", "/data/node-link");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            remove_tree("/data/w/.deviceID");
            if (c.target != nullptr) {
                make_symlink(c.target, "/data/w/.deviceID");
            } else {
                ASSERT_EQ(rename("/data/node", "/data/w/.deviceID"), 0);
            }
            EXPECT_EQ(top_member_text(profile_text(), "device_id_sha256"), "\"\"");
            EXPECT_EQ(opens_seen(watch), 0) << "the device node was opened";
        }
        close(watch);
        remove_tree("/data/w/.deviceID");
        remove_tree("/data/node-link");
    }
}

TEST_F(DeviceFacts, DeviceIdTheCallerCannotReadHasNoDigest) {
    write_file("/data/w/.deviceID", "secret", 0600);
    RunOptions other;
    other.uid = kOtherUid;
    other.gid = kOtherUid;
    EXPECT_EQ(top_member_text(profile_text(other), "device_id_sha256"), "\"\"");
}

}  // namespace
}  // namespace e2e
