#pragma once

// Faults that only a broken machine or a race gives, made on demand in the
// unit tests: memory that runs out, a directory that is no longer the one
// its status query saw, a tree changed between two steps of the walk. The
// test program replaces the global operator new and interposes fstat to
// make them; unarmed, both behave as the real ones.

#include <functional>
#include <string>

namespace pl904_test {

// The failure that the call raises when, during it, the first `allowed`
// allocations by operator new succeed and every later one raises
// std::bad_alloc; "(no failure)" when it returns. Allocations are allowed
// again before the failure's text is taken.
std::string failure_with_allocations(long allowed, const std::function<void()>& call);

// A field of the status record that fstat reports.
enum class StatusField { inode, device };

// The next fstat that succeeds reports the field one higher than the
// object's own.
void lie_in_next_fstat(StatusField field);

// The next fstat that succeeds runs the action, with the descriptor it was
// asked about, before it returns: a change of the tree at that moment.
void before_next_fstat_returns(std::function<void(int fd)> action);

}  // namespace pl904_test
