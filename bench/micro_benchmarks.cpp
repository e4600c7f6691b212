// Micro-benchmarks: the inventory walk over a tree at the name bound, the
// serializer over a profile document holding as many entries, and
// sha256_file_hex over files held in the page cache, next to the same
// SHA-256 over memory (the rate the hash itself allows).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

#include "io/digest.hpp"
#include "base/json.hpp"
#include "workdir/inventory.hpp"

namespace {

using pl904::add_member;
using pl904::Json;
using pl904::json_string;
using pl904::JsonAllocator;

constexpr unsigned kEntries = pl904::kInventoryNameBound;
const char kDigestText[] = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// One inventory entry as the walk builds it: a 4 KiB file with a digest,
// or a directory.
Json inventory_entry(unsigned index, JsonAllocator& allocator) {
    const bool directory = index % 64 == 0;
    const std::string path =
        "/data/local/tmp/agent/agent-plugin/m" + std::to_string(index % 2) + "/s" +
        std::to_string(index % 4) + "/f" + std::to_string(index) + ".bin";
    Json entry(rapidjson::kObjectType);
    add_member(entry, "path", json_string(path, allocator), allocator);
    add_member(entry, "type", json_string(directory ? "directory" : "file", allocator),
               allocator);
    add_member(entry, "symlink", Json(false), allocator);
    add_member(entry, "uid", Json(10123u), allocator);
    add_member(entry, "gid", Json(10123u), allocator);
    add_member(entry, "size", Json(static_cast<std::uint64_t>(directory ? 160 : 4096)),
               allocator);
    Json identity(rapidjson::kObjectType);
    add_member(identity, "ino", Json(static_cast<std::uint64_t>(1000000 + index)), allocator);
    add_member(identity, "dev", Json(static_cast<std::uint64_t>(64768)), allocator);
    add_member(entry, "stat_identity", std::move(identity), allocator);
    if (!directory) {
        add_member(entry, "sha256", json_string(kDigestText, allocator), allocator);
    }
    return entry;
}

// A whole profile document with kEntries inventory entries.
void build_document(pl904::JsonDocument& document) {
    document.SetObject();
    JsonAllocator& allocator = document.GetAllocator();
    add_member(document, "schema", json_string("pelr904-preparation-profile-v1", allocator),
               allocator);
    add_member(document, "sn", json_string("R58M12ABCDE", allocator), allocator);
    add_member(document, "work_dir", json_string("/data/local/tmp/agent", allocator), allocator);
    add_member(document, "boot_id",
               json_string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", allocator), allocator);
    add_member(document, "model", json_string("SM-T295", allocator), allocator);
    add_member(document, "mac", json_string("02:00:00:00:00:00", allocator), allocator);
    add_member(document, "uid", Json(0u), allocator);
    add_member(document, "uptime", Json(12345.67), allocator);
    add_member(document, "device_id_sha256", json_string(kDigestText, allocator), allocator);
    Json writer(rapidjson::kObjectType);
    add_member(writer, "pid", Json(4242), allocator);
    add_member(document, "writer", std::move(writer), allocator);
    Json database(rapidjson::kObjectType);
    add_member(database, "present", Json(true), allocator);
    add_member(document, "database", std::move(database), allocator);
    Json inventory(rapidjson::kArrayType);
    for (unsigned i = 0; i < kEntries; ++i) {
        inventory.PushBack(inventory_entry(i, allocator), allocator);
    }
    add_member(document, "inventory", std::move(inventory), allocator);
    add_member(document, "caller_root_owner0_supported", Json(false), allocator);
}

void BM_SerializeInventoryDocument(benchmark::State& state) {
    pl904::JsonDocument document;
    build_document(document);
    std::size_t text_size = 0;
    for (auto _ : state) {
        const std::string text = pl904::serialize_json(document);
        text_size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
    state.counters["text_bytes"] = static_cast<double>(text_size);
}
BENCHMARK(BM_SerializeInventoryDocument)->Unit(benchmark::kMicrosecond);

std::string scratch_base() {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp");
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("cannot write " + path);
    }
    close(fd);
}

// A work directory whose listed tree holds exactly kEntries names: the
// plugin directory with 31 subdirectories, and files of 4 KiB spread over
// them. Removed at exit.
class InventoryTree {
public:
    InventoryTree() {
        std::string pattern = scratch_base() + "/pl904-bench-tree-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot create " + pattern);
        }
        work_dir_.assign(name.data());
        plugin_dir_ = work_dir_ + "/agent-plugin";
        std::vector<std::string> dirs{plugin_dir_};
        for (int i = 0; i < 31; ++i) {
            dirs.push_back(plugin_dir_ + "/d" + std::to_string(i));
        }
        for (const std::string& dir : dirs) {
            if (mkdir(dir.c_str(), 0755) != 0) {
                throw std::runtime_error("cannot create " + dir);
            }
        }
        std::vector<unsigned char> content(4096);
        const unsigned files = kEntries - static_cast<unsigned>(dirs.size());
        for (unsigned i = 0; i < files; ++i) {
            for (std::size_t k = 0; k < content.size(); ++k) {
                content[k] = static_cast<unsigned char>(i * 7 + k);
            }
            const std::string path = dirs[i % dirs.size()] + "/plugin-" + std::to_string(i);
            write_bytes(path, content);
            paths_.push_back(path);
        }
        paths_.insert(paths_.end(), dirs.rbegin(), dirs.rend());
    }
    ~InventoryTree() {
        for (const std::string& path : paths_) {
            remove(path.c_str());
        }
        rmdir(work_dir_.c_str());
    }
    InventoryTree(const InventoryTree&) = delete;
    InventoryTree& operator=(const InventoryTree&) = delete;

    const std::string& work_dir() const { return work_dir_; }
    const std::string& plugin_dir() const { return plugin_dir_; }

private:
    std::string work_dir_;
    std::string plugin_dir_;
    std::vector<std::string> paths_;  // the files, then the directories, children first
};

// The whole walk in-process: listing, one lstat per name, the digest of
// every file and the entries built in a fresh document.
void BM_WalkInventory(benchmark::State& state) {
    const InventoryTree tree;
    for (auto _ : state) {
        pl904::JsonDocument document(rapidjson::kObjectType);
        Json inventory =
            pl904::walk_inventory(tree.work_dir(), tree.plugin_dir(), document.GetAllocator());
        if (inventory.Size() != kEntries) {
            state.SkipWithError("walk did not report every name");
            break;
        }
        benchmark::DoNotOptimize(inventory);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(BM_WalkInventory)->Unit(benchmark::kMicrosecond);

// A file of the given size under $TMPDIR (or /tmp), read once so that it
// sits in the page cache; removed at exit.
class CachedFile {
public:
    explicit CachedFile(std::size_t size) {
        path_ = scratch_base() + "/pl904-bench-XXXXXX";
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            throw std::runtime_error("cannot create " + path_);
        }
        path_.assign(name.data());
        std::vector<unsigned char> block(1 << 16);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<unsigned char>(i * 131 + 7);
        }
        std::size_t left = size;
        while (left > 0) {
            const std::size_t n = left < block.size() ? left : block.size();
            if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
                close(fd);
                throw std::runtime_error("cannot write " + path_);
            }
            left -= n;
        }
        close(fd);
        pl904::sha256_file_hex(path_);
    }
    ~CachedFile() { unlink(path_.c_str()); }
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void BM_Sha256FileHex(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const CachedFile file(size);
    for (auto _ : state) {
        const std::string digest = pl904::sha256_file_hex(file.path());
        if (digest.size() != 64) {
            state.SkipWithError("no digest");
            break;
        }
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Sha256FileHex)->Arg(4096)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// The same hash over memory in the program's 8192-byte chunks: no system
// call, no copy from the page cache.
void BM_Sha256Memory(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<unsigned char>(i * 131 + 7);
    }
    for (auto _ : state) {
        SHA256_CTX context;
        SHA256_Init(&context);
        for (std::size_t offset = 0; offset < size; offset += 8192) {
            const std::size_t n = size - offset < 8192 ? size - offset : 8192;
            SHA256_Update(&context, data.data() + offset, n);
        }
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Sha256Memory)->Arg(4096)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
