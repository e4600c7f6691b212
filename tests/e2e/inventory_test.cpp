// The inventory walk: order of the runs, the name bound, the depth limit,
// the descent rule, the file types and permissions, on the real program.
// Each test states which paths the inventory holds, and in which order, as
// a literal list; every entry's values are checked against the test's own
// lstat and digest as the run's user (entry_values.hpp).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"
#include "entry_values.hpp"

namespace e2e {
namespace {


const std::string kWork = "/data/w";

RunOptions as_other_user() {
    RunOptions options;
    options.uid = kOtherUid;
    options.gid = kOtherGid;
    return options;
}

// The names of a directory in the order its stream gives them, by the
// test's own reading.
std::vector<std::string> directory_names(const std::string& path) {
    std::vector<std::string> names;
    DIR* stream = opendir(path.c_str());
    if (stream == nullptr) {
        ADD_FAILURE() << "opendir " << path;
        return names;
    }
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(stream);
    return names;
}

// A successful run of the work directory as the given user; its inventory
// must hold exactly these paths, in this order, with the values the user
// sees for them.
void expect_inventory(const std::string& work_dir, const RunOptions& options,
                      const std::vector<std::string>& paths, rapidjson::Document& profile) {
    ASSERT_NO_FATAL_FAILURE(expect_success(run_profile(work_dir, "SN1", options), profile));
    ASSERT_EQ(inventory_paths(profile["inventory"]), paths);
    expect_entry_values(profile["inventory"], options);
}

// A character device with the numbers of /dev/null; false where the
// namespace does not allow mknod.
bool make_null_device(const std::string& path) {
    struct stat null_status;
    if (stat("/dev/null", &null_status) != 0) return false;
    return mknod(path.c_str(), S_IFCHR | 0666, null_status.st_rdev) == 0;
}

class Inventory : public E2eTest {};

// The literal lists below are in the order in which this kernel's tmpfs
// lists a directory: newest name first.
TEST_F(Inventory, TmpfsListsNamesNewestFirst) {
    make_dir(kWork);
    for (const char* name : {"b", "a", "c"}) write_file(kWork + "/" + name, "");
    make_dir(kWork + "/d");
    EXPECT_EQ(directory_names(kWork), (std::vector<std::string>{"d", "c", "a", "b"}));
}

// W lists agent.db, agent-plugin, logs and .vrr_a (made in the reverse
// order). Its run comes first; then the directory pushed last among those
// pending, .vrr_a, with its subtree; then agent-plugin with its own. logs
// is reported, never listed.
TEST_F(Inventory, RunsFollowThePendingStack) {
    make_dir(kWork);
    make_dir(kWork + "/.vrr_a");
    write_file(kWork + "/.vrr_a/v1", "v1");
    make_dir(kWork + "/.vrr_a/.vrr_b");
    write_file(kWork + "/.vrr_a/.vrr_b/b1", "b1");
    write_file(kWork + "/.vrr_a/v2", "v2");
    make_dir(kWork + "/logs");
    write_file(kWork + "/logs/today.log", "log");
    make_dir(kWork + "/agent-plugin");
    write_file(kWork + "/agent-plugin/p1", "p1");
    make_dir(kWork + "/agent-plugin/sub");
    write_file(kWork + "/agent-plugin/sub/s1", "s1");
    make_dir(kWork + "/agent-plugin/sub/deeper");
    write_file(kWork + "/agent-plugin/sub/deeper/d1", "d1");
    write_file(kWork + "/agent-plugin/p2", "p2");
    write_file(kWork + "/agent.db", "db");

    rapidjson::Document profile;
    expect_inventory(kWork, {},
                     {"/data/w/agent.db", "/data/w/agent-plugin", "/data/w/logs", "/data/w/.vrr_a",
                      "/data/w/.vrr_a/v2", "/data/w/.vrr_a/.vrr_b", "/data/w/.vrr_a/v1",
                      "/data/w/.vrr_a/.vrr_b/b1",
                      "/data/w/agent-plugin/p2", "/data/w/agent-plugin/sub", "/data/w/agent-plugin/p1",
                      "/data/w/agent-plugin/sub/deeper", "/data/w/agent-plugin/sub/s1",
                      "/data/w/agent-plugin/sub/deeper/d1"},
                     profile);
}

TEST_F(Inventory, EmptyWorkDirectoryGivesEmptyArray) {
    make_dir(kWork);
    const RunResult result = run_profile(kWork);
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(result, profile));
    EXPECT_NE(json_text(result).find(",\"inventory\":[],"), std::string::npos);
}

// The work directory is opened as its path leads: given as a symbolic link
// to a directory, it is listed under the link's spelling, and the plugin
// directory below that spelling is recognised.
TEST_F(Inventory, WorkDirectoryGivenAsSymbolicLinkIsListed) {
    make_dirs(kWork + "/agent-plugin");
    write_file(kWork + "/agent-plugin/p", "p");
    make_symlink(kWork, "/data/link");
    rapidjson::Document profile;
    expect_inventory("/data/link", {}, {"/data/link/agent-plugin", "/data/link/agent-plugin/p"},
                     profile);
}

TEST_F(Inventory, WorkDirectoryWithFinalSlashGivesDoubledSlashes) {
    make_dirs(kWork + "/agent-plugin/sub");
    write_file(kWork + "/agent-plugin/sub/s", "s");
    make_dir(kWork + "/.vrr_a");
    write_file(kWork + "/.vrr_a/v", "v");
    rapidjson::Document profile;
    expect_inventory(kWork + "/", {},
                     {"/data/w//.vrr_a", "/data/w//agent-plugin", "/data/w//agent-plugin/sub",
                      "/data/w//agent-plugin/sub/s", "/data/w//.vrr_a/v"},
                     profile);
}

// ---- name bound ----

// 3 names in W, 1200 in the plugin directory and 845 in .vrr_a: 2048
// examined. logs is never listed, so its 5000 names do not count, nor do
// "." and ".." of the three listed directories.
TEST_F(Inventory, NameBoundCountsOverAllListedDirectories) {
    make_dirs(kWork + "/agent-plugin");
    make_dir(kWork + "/.vrr_a");
    make_dir(kWork + "/logs");
    ASSERT_NO_FATAL_FAILURE(make_names(kWork + "/agent-plugin", "p", 1200));
    ASSERT_NO_FATAL_FAILURE(make_names(kWork + "/.vrr_a", "v", 845));
    ASSERT_NO_FATAL_FAILURE(make_names(kWork + "/logs", "l", 5000));
    {
        SCOPED_TRACE("2048 names");
        std::vector<std::string> paths = {"/data/w/logs", "/data/w/.vrr_a", "/data/w/agent-plugin"};
        for (const std::string& path : numbered_newest_first(kWork + "/agent-plugin", "p", 1200)) {
            paths.push_back(path);
        }
        for (const std::string& path : numbered_newest_first(kWork + "/.vrr_a", "v", 845)) {
            paths.push_back(path);
        }
        ASSERT_EQ(paths.size(), 2048u);
        rapidjson::Document profile;
        expect_inventory(kWork, {}, paths, profile);
    }
    write_file(kWork + "/.vrr_a/one-more", "");
    {
        SCOPED_TRACE("2049 names");
        expect_failure(run_profile(kWork), "inventory exceeds bounded profile");
    }
}

// 1000 names of 198 to 200 bytes in the plugin directory, within the bound:
// their records (some 220 KiB) pass the program's first room for a listing
// (two reads of 32 KiB), so the listing grows its buffer twice while it
// reads, keeping the records read before. Every name must come out once, in
// the directory's order, with its values.
TEST_F(Inventory, ListingThatOutgrowsTheFirstRoomKeepsEveryName) {
    const std::string plugin = kWork + "/agent-plugin";
    const std::string prefix(197, 'p');
    make_dirs(plugin);
    ASSERT_NO_FATAL_FAILURE(make_names(plugin, prefix, 1000));
    std::vector<std::string> paths = {plugin};
    for (const std::string& path : numbered_newest_first(plugin, prefix, 1000)) {
        paths.push_back(path);
    }
    rapidjson::Document profile;
    expect_inventory(kWork, {}, paths, profile);
}

TEST_F(Inventory, ListedDirectoryWith3000NamesFails) {
    for (const std::string& dir :
         std::vector<std::string>{kWork, kWork + "/agent-plugin", kWork + "/.vrr_cache"}) {
        SCOPED_TRACE(dir);
        remove_tree(kWork);
        make_dirs(dir);
        ASSERT_NO_FATAL_FAILURE(make_names(dir, "n", 3000));
        expect_failure(run_profile(kWork), "inventory exceeds bounded profile");
    }
}

// ---- depth ----

TEST_F(Inventory, ListsFiveLevelsBelowTheWorkDirectory) {
    // Level 1 is agent-plugin (or .vrr_1); each level holds a file f.
    for (const std::vector<std::string>& chain :
         {std::vector<std::string>{"agent-plugin", "l2", "l3", "l4", "l5", "l6", "l7"},
          std::vector<std::string>{".vrr_1", ".vrr_2", ".vrr_3", ".vrr_4", ".vrr_5", ".vrr_6",
                                   ".vrr_7"}}) {
        SCOPED_TRACE(chain.front());
        remove_tree(kWork);
        make_dir(kWork);
        std::vector<std::string> levels = {kWork};
        for (const std::string& name : chain) {
            levels.push_back(levels.back() + "/" + name);
            make_dir(levels.back());
            write_file(levels.back() + "/f", name);
        }
        // Each level lists the next one (made after f) first, then f; the
        // sixth level is reported and not listed.
        std::vector<std::string> expected = {levels[1]};
        for (int level = 1; level <= 5; ++level) {
            expected.push_back(levels[level + 1]);
            expected.push_back(levels[level] + "/f");
        }
        rapidjson::Document profile;
        expect_inventory(kWork, {}, expected, profile);
    }
}

// ---- descent rule ----

TEST_F(Inventory, DescendsIntoPluginTreeAndVrrDirectoriesOnly) {
    struct Case {
        std::string dir;  // below W; each holds a file named marker
        bool reported;
        bool entered;
    };
    const std::vector<Case> cases = {
        {".vrr_", true, true},
        {".vrr_cache", true, true},
        {".vrr", true, false},
        {"x.vrr_", true, false},
        {".VRR_a", true, false},
        {"...", true, false},
        {".x", true, false},
        {"agent-plugin", true, true},
        {"agent-plugin/deep", true, true},
        {"agent-plugin/deep/agent-plugin", true, true},
        {"agent-plugin/.vrr_p", true, true},
        {"agent-plugin-x", true, false},  // shares the text, not the path
        {"agent-pluginx", true, false},
        {".vrr_a", true, true},
        {".vrr_a/agent-plugin", true, false},  // not the plugin directory
        {".vrr_a/.vrr_b", true, true},
        {".vrr_a/plain", true, false},
        {"logs", true, false},
        {"logs/.vrr_x", false, false},  // logs is never listed
        {"logs/.vrr_x/agent-plugin", false, false},
    };
    make_dir(kWork);
    for (const Case& c : cases) {
        make_dir(kWork + "/" + c.dir);
        write_file(kWork + "/" + c.dir + "/marker", c.dir);
    }
    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(run_profile(kWork), profile));
    const rapidjson::Value& inventory = profile["inventory"];
    expect_entry_values(inventory);
    // The directories' own entries and the markers of those entered: no
    // other path.
    std::size_t expected_size = 0;
    for (const Case& c : cases) expected_size += (c.reported ? 1 : 0) + (c.entered ? 1 : 0);
    EXPECT_EQ(inventory.Size(), expected_size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const rapidjson::Value* entry = find_entry(inventory, kWork + "/" + c.dir);
        EXPECT_EQ(entry != nullptr, c.reported);
        if (entry != nullptr) {
            EXPECT_STREQ((*entry)["type"].GetString(), "directory");
        }
        EXPECT_EQ(find_entry(inventory, kWork + "/" + c.dir + "/marker") != nullptr, c.entered);
    }
}

// Links are reported as themselves and never followed: not one named
// agent-plugin, not one whose name begins with .vrr_.
TEST_F(Inventory, SymbolicLinksToDirectoriesAreNeverListed) {
    make_dirs("/data/elsewhere/.vrr_inner");
    write_file("/data/elsewhere/target-file", "t");
    make_dir(kWork);
    make_dir(kWork + "/real");
    write_file(kWork + "/real/r", "r");
    make_symlink("/data/elsewhere", kWork + "/agent-plugin");
    make_symlink("/data/elsewhere", kWork + "/.vrr_link");
    make_symlink("real", kWork + "/.vrr_relative");
    rapidjson::Document profile;
    expect_inventory(kWork, {},
                     {"/data/w/.vrr_relative", "/data/w/.vrr_link", "/data/w/agent-plugin",
                      "/data/w/real"},
                     profile);
}

// ---- file types and digests ----

TEST_F(Inventory, FileTypesLinkFlagsAndDigests) {
    struct Case {
        std::string name;
        const char* type;
        bool symlink;
        bool has_sha256;
    };
    std::vector<Case> cases = {
        {"fifo", "other", false, false},
        {"socket", "other", false, false},
        {"link-to-file", "other", true, false},
        {"link-to-dir", "other", true, false},
        {"dangling", "other", true, false},
        {"empty", "file", false, true},
        {"abc", "file", false, true},
        {"largest-digested", "file", false, true},
        {"one-byte-more", "file", false, false},
        {"subdir", "directory", false, false},
        {"five-gib", "file", false, false},
    };
    make_dir(kWork);
    make_fifo(kWork + "/fifo");
    make_socket(kWork + "/socket");
    write_file(kWork + "/abc", "abc");
    write_file(kWork + "/empty", "");
    make_dir(kWork + "/subdir");
    make_symlink("abc", kWork + "/link-to-file");
    make_symlink(kWork + "/subdir", kWork + "/link-to-dir");
    make_symlink("nowhere", kWork + "/dangling");
    make_sparse_file(kWork + "/largest-digested", 16777215);
    make_sparse_file(kWork + "/one-byte-more", 16777216);
    // Over 4 GiB: the size needs all 64 bits.
    make_sparse_file(kWork + "/five-gib", 5ull << 30);
    // Group ids that differ from the user ids, on a file and on a link.
    change_owner(kWork + "/abc", 4242, 4343);
    change_owner(kWork + "/link-to-file", 4444, 4545);
    if (make_null_device(kWork + "/chardev")) {
        cases.push_back({"chardev", "other", false, false});
    } else {
        std::printf("note: mknod is not allowed here; no character device case\n");
    }

    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(run_profile(kWork), profile));
    const rapidjson::Value& inventory = profile["inventory"];
    expect_entry_values(inventory);
    EXPECT_EQ(inventory.Size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rapidjson::Value* entry = find_entry(inventory, kWork + "/" + c.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ((*entry)["type"].GetString(), c.type);
        EXPECT_EQ((*entry)["symlink"].GetBool(), c.symlink);
        EXPECT_EQ(entry->HasMember("sha256"), c.has_sha256);
    }
    EXPECT_STREQ((*find_entry(inventory, kWork + "/empty"))["sha256"].GetString(), kEmptyDigest);
    EXPECT_STREQ((*find_entry(inventory, kWork + "/abc"))["sha256"].GetString(),
                 pl904_test::kAbcDigest);
    EXPECT_EQ((*find_entry(inventory, kWork + "/largest-digested"))["sha256"].GetStringLength(),
              64u);
    EXPECT_EQ((*find_entry(inventory, kWork + "/link-to-file"))["size"].GetUint64(), 3u);
    EXPECT_EQ((*find_entry(inventory, kWork + "/five-gib"))["size"].GetUint64(), 5ull << 30);
    EXPECT_EQ((*find_entry(inventory, kWork + "/abc"))["uid"].GetUint(), 4242u);
    EXPECT_EQ((*find_entry(inventory, kWork + "/abc"))["gid"].GetUint(), 4343u);
    EXPECT_EQ((*find_entry(inventory, kWork + "/link-to-file"))["gid"].GetUint(), 4545u);
}

// XFS numbers the inodes of its later allocation groups from 2^32 up: a
// work directory there gives inode numbers that need all 64 bits, in the
// entries and in the database member.
TEST_F(Inventory, InodeNumbersBeyond32BitsReachTheProfileInFull) {
    constexpr std::uint64_t k32Bits = std::uint64_t{1} << 32;
    const HighInodeDirectory high;
    if (high.path.empty()) GTEST_SKIP() << high.unavailable;
    const std::string& work_dir = high.path;
    write_file(work_dir + "/agent.db", "db", 0600);
    write_file(work_dir + "/f", "f");
    make_dir(work_dir + "/.vrr_a");
    write_file(work_dir + "/.vrr_a/g", "g");

    rapidjson::Document profile;
    ASSERT_NO_FATAL_FAILURE(expect_success(run_profile(work_dir), profile));
    std::vector<std::string> paths = inventory_paths(profile["inventory"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{work_dir + "/.vrr_a", work_dir + "/.vrr_a/g",
                                               work_dir + "/agent.db", work_dir + "/f"}));
    expect_entry_values(profile["inventory"]);
    for (const rapidjson::Value& entry : profile["inventory"].GetArray()) {
        EXPECT_GE(entry["stat_identity"]["ino"].GetUint64(), k32Bits) << as_string(entry["path"]);
    }
    struct stat database;
    ASSERT_EQ(lstat((work_dir + "/agent.db").c_str(), &database), 0);
    EXPECT_EQ(profile["database"]["ino"].GetUint64(), static_cast<std::uint64_t>(database.st_ino));
    EXPECT_GE(profile["database"]["ino"].GetUint64(), k32Bits);
}

TEST_F(Inventory, UnreadableFileHasEmptyDigest) {
    make_dir(kWork);
    write_file(kWork + "/secret", "secret", 0000);
    write_file(kWork + "/open", "open", 0644);
    rapidjson::Document profile;
    expect_inventory(kWork, as_other_user(), {"/data/w/open", "/data/w/secret"}, profile);
    if (HasFatalFailure()) return;
    EXPECT_STREQ((*find_entry(profile["inventory"], kWork + "/secret"))["sha256"].GetString(), "");
}

// ---- permissions (the program run as another user) ----

TEST_F(Inventory, UnreadableQualifyingDirectoryFails) {
    struct Case {
        std::string dir;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"agent-plugin", 0000},
        {"agent-plugin", 0311},  // searchable, not readable
        {"agent-plugin/deep", 0300},
        {".vrr_a", 0000},
        {"agent-plugin/.vrr_b", 0100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + " mode " + std::to_string(c.mode));
        remove_tree(kWork);
        make_dirs(kWork + "/" + c.dir);
        write_file(kWork + "/" + c.dir + "/inside", "x");
        change_mode(kWork + "/" + c.dir, c.mode);
        expect_failure(run_profile(kWork, "SN1", as_other_user()), "directory unavailable");
    }
}

TEST_F(Inventory, UnreadableOtherDirectoryIsOnlyReported) {
    make_dirs(kWork + "/logs");
    make_dirs(kWork + "/.vrr_a/plain");
    write_file(kWork + "/logs/l", "l");
    write_file(kWork + "/.vrr_a/plain/p", "p");
    change_mode(kWork + "/logs", 0000);
    change_mode(kWork + "/.vrr_a/plain", 0000);
    rapidjson::Document profile;
    expect_inventory(kWork, as_other_user(),
                     {"/data/w/.vrr_a", "/data/w/logs", "/data/w/.vrr_a/plain"}, profile);
}

// A qualifying directory that can be read but not searched gives names
// whose lstat fails: no entries, but every name counts toward the bound.
// W holds .vrr_ro and 1047 files, .vrr_ro 1000 names: 2048 exactly.
TEST_F(Inventory, UnsearchableQualifyingDirectoryNamesCount) {
    make_dirs(kWork + "/.vrr_ro");
    ASSERT_NO_FATAL_FAILURE(make_names(kWork, "w", 1047));
    ASSERT_NO_FATAL_FAILURE(make_names(kWork + "/.vrr_ro", "r", 1000));
    change_mode(kWork + "/.vrr_ro", 0644);
    {
        SCOPED_TRACE("2048 names");
        // W's names, newest first; .vrr_ro, made first, comes last, and none
        // of its names gives an entry.
        std::vector<std::string> paths = numbered_newest_first(kWork, "w", 1047);
        paths.push_back(kWork + "/.vrr_ro");
        rapidjson::Document profile;
        expect_inventory(kWork, as_other_user(), paths, profile);
    }
    write_file(kWork + "/.vrr_ro/one-more", "");
    {
        SCOPED_TRACE("2049 names");
        expect_failure(run_profile(kWork, "SN1", as_other_user()),
                       "inventory exceeds bounded profile");
    }
}

TEST_F(Inventory, WorkDirectoryThatCannotBeListedFails) {
    struct Case {
        std::string what;
        std::string work_dir;
        bool other_user;
    };
    make_dir("/data/unreadable", 0000);
    make_dir("/data/search-only", 0311);
    write_file("/data/plain-file", "x");
    make_symlink("/data/nowhere", "/data/dangling");
    make_fifo("/data/fifo");
    const std::vector<Case> cases = {
        {"missing", "/data/none", false},
        {"a regular file", "/data/plain-file", false},
        {"a dangling link", "/data/dangling", false},
        {"unreadable", "/data/unreadable", true},
        {"searchable, not readable", "/data/search-only", true},
        // Refused as no directory at once, never opened and waited on.
        {"a FIFO", "/data/fifo", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options = c.other_user ? as_other_user() : RunOptions{};
        options.timeout_seconds = 20;
        expect_failure(run_profile(c.work_dir, "SN1", options), "directory unavailable");
    }
}

}  // namespace
}  // namespace e2e
