#pragma once

// The failure model of the whole program. A run fails by raising a
// std::runtime_error that carries one fixed message, where the problem is
// found; nothing catches it on the way, and main prints it as the failure
// line "HANDOFF_PREPARE_FAILED=<message>". These are all the program's own
// messages; the only other failure is the C++ runtime's std::bad_alloc,
// whose what() text is printed the same way.

namespace pl904 {

// The command line is not exactly "--profile WORK_DIR SN".
inline constexpr char kCommandLineRefused[] = "this binary is inventory-only";
// The work directory does not begin with "/data/".
inline constexpr char kOutsideData[] = "profile outside data";
// A small system file, or an examined ancestor's stat, status or cmdline,
// is longer than its read limit.
inline constexpr char kOversizeInput[] = "oversize input";
// A directory the inventory must list cannot be opened, or is not the one
// its status query saw.
inline constexpr char kDirectoryUnavailable[] = "directory unavailable";
// The listed directories hold more names than the inventory's bound.
inline constexpr char kInventoryExceedsBound[] = "inventory exceeds bounded profile";
// The JSON writer refused a value (a non-finite uptime): a cut-off text is
// never printed as a profile.
inline constexpr char kSerializationFailed[] = "profile serialization failed";

// Raises std::runtime_error(message).
[[noreturn]] void fail(const char* message);

// Raises std::runtime_error(message) unless condition holds.
void require(bool condition, const char* message);

}  // namespace pl904
