#pragma once

#include <string>

namespace pl904 {

// Builds the whole profile of a run and returns its compact JSON text.
// Raises the run's failure when any step fails; returns nothing partial.
std::string profile_json(const std::string& work_dir, const std::string& sn);

// The program's one mode: builds the profile and prints the success line
// "PL904_PROFILE_JSON=<json>\n" on standard output, or raises a failure
// having printed nothing.
void build_profile(const std::string& work_dir, const std::string& sn);

}  // namespace pl904
