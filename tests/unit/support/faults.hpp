#pragma once

// Faults that only a broken machine gives, made on demand in the unit tests:
// memory that runs out, and a directory that is no longer the one its
// status query saw. The test program replaces the global operator new and
// interposes fstat to make them; unarmed, both behave as the real ones.

#include <functional>
#include <string>

namespace pl904_test {

// The failure that the call raises when, during it, the first `allowed`
// allocations by operator new succeed and every later one raises
// std::bad_alloc; "(no failure)" when it returns. Allocations are allowed
// again before the failure's text is taken.
std::string failure_with_allocations(long allowed, const std::function<void()>& call);

// The next fstat that succeeds reports an inode number one higher than the
// object's own.
void lie_in_next_fstat();

}  // namespace pl904_test
