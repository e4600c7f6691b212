// The SHA-256 code that BoringSSL runs for the program's digests, chosen
// by the CPU capabilities it detects before the first one: the integer
// code, NEON, or the ARMv8 SHA-256 instructions. Shown under qemu, whose
// CPU model (QEMU_CPU) sets the capabilities and whose log of the code it
// translates (QEMU_LOG=in_asm) shows which instructions ran: the ARMv8
// code is the only one with sha256h, and the NEON code the only one in the
// program, its C library and its dynamic linker with vsli.32 (on 32-bit
// ARM).

#include <string>
#include <vector>

#include "harness.hpp"

namespace e2e {
namespace {

struct CodePathCase {
    const char* cpu;   // qemu's CPU model
    const char* path;  // "integer", "neon" or "armv8"
};

const std::vector<CodePathCase> kArmCases = {
    {"cortex-a7", "neon"},
    {"max", "armv8"},
    {"cortex-a7,neon=off", "integer"},
};

// AArch64 has the integer code and the ARMv8 instructions' (BoringSSL's
// NEON code is 32-bit only). Every AArch64 CPU model of qemu 7.2 has the
// SHA-256 instructions, and none can be told to leave them out, so the
// integer code is not reached here; without the capability detection it
// would run under both models.
const std::vector<CodePathCase> kAarch64Cases = {
    {"cortex-a53", "armv8"},
    {"max", "armv8"},
};

std::string path_in(const std::string& log) {
    if (log.find("sha256h") != std::string::npos) return "armv8";
    if (log.find("vsli.32") != std::string::npos) return "neon";
    return "integer";
}

class CodePath : public E2eTest {};

TEST_F(CodePath, Sha256TakesTheFastestCodeTheCpuHas) {
    if (!program_is_emulated()) {
        GTEST_SKIP() << "shown only under qemu: its CPU model sets the capabilities, and its "
                        "log shows the instructions that ran";
    }
    const unsigned machine = program_machine();
    if (machine != kMachineArm && machine != kMachineAarch64) {
        GTEST_SKIP() << "no CPU models listed for ELF machine " << machine;
    }
    const std::vector<CodePathCase>& cases = machine == kMachineArm ? kArmCases : kAarch64Cases;
    // armeabi-v7a requires NEON (the device program is built for it, and
    // stops with an illegal instruction on a CPU without): the integer code
    // is reached by the armhf programs only.
    const bool neon_required = machine == kMachineArm && !android_root().empty();
    make_dir("/data/w");
    std::string content;
    for (int i = 0; content.size() < 65536; ++i) content += std::to_string(i) + "\n";
    write_file("/data/w/.deviceID", content);
    const std::string digest = "\"" + file_sha256("/data/w/.deviceID") + "\"";
    const std::string log = harness_dir() + "/log/qemu-in_asm.log";
    for (const CodePathCase& c : cases) {
        if (neon_required && std::string(c.path) == "integer") continue;
        SCOPED_TRACE(c.cpu);
        RunOptions options;
        options.environment = {std::string("QEMU_CPU=") + c.cpu, "QEMU_LOG=in_asm",
                               "QEMU_LOG_FILENAME=" + log};
        const RunResult result = run_profile("/data/w", "SN", options);
        rapidjson::Document profile;
        expect_success(result, profile);
        EXPECT_EQ(top_member_text(json_text(result), "device_id_sha256"), digest);
        EXPECT_EQ(path_in(read_file(log)), c.path);
    }
}

}  // namespace
}  // namespace e2e
