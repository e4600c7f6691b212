#pragma once

// The program's one mode, the profile builder.

#include <string>

namespace pl904 {

// The program's one mode: builds the profile and prints the success line
// "PL904_PROFILE_JSON=<json>\n" on standard output, or raises a failure
// having printed nothing.
void build_profile(const std::string& work_dir, const std::string& sn);

}  // namespace pl904
