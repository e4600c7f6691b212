// Fuzzes parse_status_uids over arbitrary /proc/<pid>/status texts against
// formatted extraction from a std::istringstream of the C++ runtime the
// fuzzer is built with: the program's own reader must give the same two
// numbers for every text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/stream_uids.hpp"
#include "process/process_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const pl904::StatusUids uids = pl904::parse_status_uids(text);
    const pl904_test::StreamUids stream = pl904_test::stream_uids(text);
    if (uids.uid != stream.uid || uids.euid != stream.euid) {
        std::abort();
    }
    return 0;
}
