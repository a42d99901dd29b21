// A piece of a test run in a forked child, for code that may hang or grow without end.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tw::test {

// Runs body in a forked child whose address space is bounded to memory_bytes and hands back
// what it returned; nothing when it did not end within twtest::wait_limit(limit_s) (it is
// killed then), threw (running out of memory throws) or ended by a signal. So a body that
// would hang or swell fails the caller's case instead of the whole run. The child never
// returns into the test runner.
std::optional<std::string> run_in_child(const std::function<std::string()>& body, double limit_s = 10,
                                        std::size_t memory_bytes = std::size_t{1} << 30);

}  // namespace tw::test
