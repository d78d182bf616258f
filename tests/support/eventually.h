#pragma once
// Waiting in real time for something another process or thread does.

#include <chrono>
#include <functional>

namespace ferlix::test {

// Checks `condition` every `step` until it holds or `limit` has passed;
// returns its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
    std::chrono::milliseconds step = std::chrono::milliseconds(5));

} // namespace ferlix::test
