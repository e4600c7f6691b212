// The one descriptor owner, and every file descriptor the walk, the
// database query and the process reader open closed again, on success and
// on every failure path. (The small file reader and the digest check the
// same in their own tables.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/test_table.hpp"
#include "io/descriptor.hpp"
#include "io/small_file.hpp"
#include "process/process_record.hpp"
#include "support/faults.hpp"
#include "support/test_support.hpp"
#include "workdir/database.hpp"
#include "workdir/inventory.hpp"

namespace {

using pl904_test::TempDir;

bool is_valid(int fd) { return fcntl(fd, F_GETFD) != -1; }

int open_null() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(Descriptor, DefaultConstructedOwnsNothing) {
    const pl904_test::DescriptorsKept kept;
    pl904::Descriptor none;
    EXPECT_FALSE(none.is_open());
    EXPECT_EQ(none.get(), -1);
    none.reset();
}

TEST(Descriptor, MovedFromOwnsNothingAndTheMovedToClosesOnce) {
    const int fd = open_null();
    ASSERT_GE(fd, 0);
    {
        pl904::Descriptor from(fd);
        {
            const pl904::Descriptor to(std::move(from));
            EXPECT_FALSE(from.is_open());
            EXPECT_EQ(from.get(), -1);
            EXPECT_EQ(to.get(), fd);
        }
        EXPECT_FALSE(is_valid(fd)) << "the moved-to owner did not close it";
        // The number is free again and the next open takes it: the
        // moved-from owner must leave that one alone when it goes.
        ASSERT_EQ(open_null(), fd);
    }
    EXPECT_TRUE(is_valid(fd)) << "the moved-from owner closed a descriptor it no longer owned";
    close(fd);
}

TEST(Descriptor, ResetClosesOnceAndLeavesNothingOwned) {
    const int fd = open_null();
    ASSERT_GE(fd, 0);
    {
        pl904::Descriptor owner(fd);
        owner.reset();
        EXPECT_EQ(owner.get(), -1);
        EXPECT_FALSE(owner.is_open());
        EXPECT_FALSE(is_valid(fd)) << "reset did not close it";
        // The next open takes the number again: neither a second reset nor
        // the owner's end may close it.
        ASSERT_EQ(open_null(), fd);
        owner.reset();
    }
    EXPECT_TRUE(is_valid(fd)) << "a reset owner closed a descriptor it no longer owned";
    close(fd);
}

// Descriptor 0 is what the first open of a program started with standard
// input closed returns.
TEST(Descriptor, DescriptorZeroIsOwnedAndClosedLikeAnyOther) {
    struct StandardInputKept {
        int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
        ~StandardInputKept() {
            dup2(saved, 0);
            close(saved);
        }
    } standard_input;
    ASSERT_GE(standard_input.saved, 0);
    close(0);
    pl904::Descriptor zero(open_null());
    ASSERT_EQ(zero.get(), 0);
    EXPECT_TRUE(zero.is_open());
    zero.reset();
    EXPECT_FALSE(zero.is_open());
    EXPECT_FALSE(is_valid(0)) << "descriptor 0 was left open";
}

void walk(const std::string& work_dir) {
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::walk_inventory(work_dir, work_dir + "/agent-plugin", document.GetAllocator());
}

// A walk in which the identity check of agent-plugin, the walk's only
// fstat, reports the field one higher than the directory's own.
std::function<void(const TempDir&)> plugin_directory_seen_otherwise(pl904_test::StatusField field) {
    return [field](const TempDir& dir) {
        pl904_test::make_dir(dir.at("agent-plugin"));
        pl904_test::write_file(dir.at("agent-plugin/p"), "p");
        pl904_test::lie_in_next_fstat(field);
        EXPECT_EQ(pl904_test::failure_of([&] { walk(dir.path()); }), "directory unavailable");
    };
}

struct DescriptorCase {
    const char* name;
    std::function<void(const TempDir&)> run;
};

class NoDescriptorLeft : public testing::TestWithParam<DescriptorCase> {};

TEST_P(NoDescriptorLeft, AfterTheCall) {
    TempDir dir;
    const pl904_test::DescriptorsKept kept;
    GetParam().run(dir);
}

const DescriptorCase kCases[] = {
    {"walk_inventory_success",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("agent.db"), "db");
         pl904_test::make_dir(dir.at("agent-plugin"));
         pl904_test::make_dir(dir.at("agent-plugin/sub"));
         pl904_test::write_file(dir.at("agent-plugin/sub/p"), "plugin");
         pl904_test::make_dir(dir.at(".vrr_cache"));
         pl904_test::write_file(dir.at(".vrr_cache/v"), "v");
         pl904_test::make_symlink(dir.at("agent.db"), dir.at("link"));
         pl904_test::make_fifo(dir.at("fifo"));
         pl904::JsonDocument document(rapidjson::kObjectType);
         const pl904::Json inventory = pl904::walk_inventory(
             dir.path(), dir.at("agent-plugin"), document.GetAllocator());
         EXPECT_EQ(inventory.Size(), 8u);
     }},
    {"walk_inventory_missing_directory",
     [](const TempDir& dir) {
         EXPECT_EQ(pl904_test::failure_of([&] { walk(dir.at("absent")); }),
                   "directory unavailable");
     }},
    {"walk_inventory_over_name_bound",
     [](const TempDir& dir) {
         pl904_test::make_dir(dir.at("agent-plugin"));
         for (int i = 0; i < 2049; ++i) {
             pl904_test::write_file(dir.at("agent-plugin/f" + std::to_string(i)), "");
         }
         EXPECT_EQ(pl904_test::failure_of([&] { walk(dir.path()); }),
                   "inventory exceeds bounded profile");
     }},
    // Only a fault or a race reaches these paths.
    {"walk_inventory_directory_not_the_one_queried",
     plugin_directory_seen_otherwise(pl904_test::StatusField::inode)},
    {"walk_inventory_directory_of_the_same_inode_on_another_device",
     plugin_directory_seen_otherwise(pl904_test::StatusField::device)},
    // Both directories are queried while the work directory is listed; the
    // identity check of whichever is opened first swaps the other one for
    // a link to that same directory before it is opened: a link, even to
    // the very directory queried, is never listed.
    {"walk_inventory_directory_swapped_for_a_link_to_itself",
     [](const TempDir& dir) {
         for (const char* name : {"agent-plugin", ".vrr_a"}) {
             pl904_test::make_dir(dir.at(name));
             pl904_test::write_file(dir.at(name) + "/f", name);
         }
         pl904_test::before_next_fstat_returns([&dir](int fd) {
             const std::string opened =
                 pl904_test::read_link("/proc/self/fd/" + std::to_string(fd));
             const bool vrr_first = opened.substr(opened.rfind('/') + 1) == ".vrr_a";
             const std::string other = vrr_first ? "agent-plugin" : ".vrr_a";
             pl904_test::rename_path(dir.at(other), dir.at(other + ".real"));
             pl904_test::make_symlink(other + ".real", dir.at(other));
         });
         EXPECT_EQ(pl904_test::failure_of([&] { walk(dir.path()); }), "directory unavailable");
     }},
    {"read_small_file_out_of_memory",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("f"), pl904_test::patterned_bytes(20000));
         int failed = 0;
         for (long allowed = 0; allowed < 16; ++allowed) {
             const pl904_test::DescriptorsKept kept(std::to_string(allowed) + " allowed");
             const std::string failure = pl904_test::failure_with_allocations(
                 allowed, [&] { pl904::read_small_file(dir.at("f"), 65536); });
             if (failure == "std::bad_alloc") ++failed;
         }
         EXPECT_GT(failed, 0);
     }},
    {"walk_inventory_out_of_memory_while_listing",
     [](const TempDir& dir) {
         pl904_test::make_dir(dir.at("agent-plugin"));
         for (int i = 0; i < 40; ++i) {
             pl904_test::write_file(dir.at("agent-plugin/name-of-some-length-" + std::to_string(i)), "");
         }
         int failed = 0;
         for (long allowed = 0; allowed < 200; ++allowed) {
             const pl904_test::DescriptorsKept kept(std::to_string(allowed) + " allowed");
             const std::string failure =
                 pl904_test::failure_with_allocations(allowed, [&] { walk(dir.path()); });
             if (failure == "std::bad_alloc") ++failed;
         }
         EXPECT_GT(failed, 0);
     }},
    {"database_facts_present",
     [](const TempDir& dir) {
         pl904_test::write_file(dir.at("agent.db"), "db");
         EXPECT_TRUE(pl904::database_facts(dir.path()).present);
     }},
    {"database_facts_missing",
     [](const TempDir& dir) { EXPECT_FALSE(pl904::database_facts(dir.path()).present); }},
    {"read_process_record_of_self",
     [](const TempDir&) {
         EXPECT_EQ(pl904::read_process_record(static_cast<std::int32_t>(getpid())).ppid,
                   static_cast<std::int32_t>(getppid()));
     }},
};

PL904_TEST_TABLE(Paths, NoDescriptorLeft, kCases);

}  // namespace
