// The profile builder: applies the work directory rule, has each member
// gathered by the module that owns it, in the fixed order of the thirteen
// top-level members, adds the capability flag last, and writes the success
// line only once every step that can fail is behind it, so that a failed
// run never prints part of a profile.

#include "profile.hpp"

#include <unistd.h>

#include <cstring>

#include "base/json.hpp"
#include "base/path_context.hpp"
#include "device/device_facts.hpp"
#include "io/output.hpp"
#include "process/writer.hpp"
#include "workdir/database.hpp"
#include "workdir/inventory.hpp"

namespace pl904 {

namespace {

// Builds the profile document and writes the success line into the buffer.
void write_profile(const std::string& work_dir_argument, const std::string& sn,
                   JsonBuffer& text) {
    set_path_context(work_dir_argument);
    const std::string& work_dir = context_work_dir();

    JsonDocument document(rapidjson::kObjectType);
    JsonAllocator& allocator = document.GetAllocator();

    add_member(document, "schema", json_string("pelr904-preparation-profile-v1", allocator),
               allocator);
    add_member(document, "sn", json_string(sn, allocator), allocator);
    add_member(document, "work_dir", json_string(work_dir, allocator), allocator);

    add_device_facts(document, work_dir);

    const WriterSearch writer = find_writer(work_dir);
    add_member(document, "writer", writer_member(writer, allocator), allocator);

    const DatabaseFacts database = database_facts(work_dir);
    add_member(document, "database", database_member(database, allocator), allocator);

    add_member(document, "inventory",
               walk_inventory(work_dir, context_plugin_dir(), allocator), allocator);

    // The program as root, called by a root writer, over a database file
    // that root owns: nothing else counts (not the effective ids).
    const bool supported = writer.pid >= 2 && getuid() == 0 && writer.record.uid == 0 &&
                           database.present && database.uid == 0;
    add_member(document, "caller_root_owner0_supported", Json(supported), allocator);

    // The text is no longer than the pool's used bytes unless its strings
    // are full of escapes (every member takes 32 bytes there, every string
    // its bytes and a terminator): one allocation of that size instead of
    // growing from 256 bytes and copying the text along. The buffer still
    // grows past it when it must; untouched pages of it cost nothing.
    static const char kPrefix[] = "PL904_PROFILE_JSON=";
    constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
    text.Reserve(kPrefixSize + allocator.Size() + 1);
    std::memcpy(text.Push(kPrefixSize), kPrefix, kPrefixSize);
    write_json(document, text);
    text.Put('\n');
}

}  // namespace

void build_profile(const std::string& work_dir, const std::string& sn) {
    // The whole line, prefix and line feed included, is formed in the
    // serializer's own buffer and written from it by write calls alone: the
    // profile document is gone by then, no copy of the text is made, and
    // no stdio buffer is left for an exit handler to flush (Android 4.4's
    // exit() flushes none).
    JsonRawAllocator line_allocator;  // rather than one the buffer would allocate
    JsonBuffer line(&line_allocator);
    write_profile(work_dir, sn, line);
    write_fully(STDOUT_FILENO, line.GetString(), line.GetSize());
}

}  // namespace pl904
