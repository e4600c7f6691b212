// Every file descriptor the walk, the database query and the process reader
// open is closed again, on success and on every failure path. (The small
// file reader and the digest check the same in their own tables.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/test_table.hpp"
#include "io/small_file.hpp"
#include "process/process_record.hpp"
#include "support/faults.hpp"
#include "support/test_support.hpp"
#include "workdir/database.hpp"
#include "workdir/inventory.hpp"

namespace {

using pl904_test::TempDir;

void walk(const std::string& work_dir) {
    pl904::JsonDocument document(rapidjson::kObjectType);
    pl904::walk_inventory(work_dir, work_dir + "/agent-plugin", document.GetAllocator());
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
    // Only a fault reaches these paths.
    {"walk_inventory_directory_not_the_one_queried",
     [](const TempDir& dir) {
         pl904_test::make_dir(dir.at("agent-plugin"));
         pl904_test::write_file(dir.at("agent-plugin/p"), "p");
         // The identity check of agent-plugin, the walk's only fstat.
         pl904_test::lie_in_next_fstat();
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
