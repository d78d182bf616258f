#pragma once

#include <functional>

namespace ferlix::fw {

// The one task primitive: posted to the main thread, run once, FIFO.
using Task = std::move_only_function<void()>;

} // namespace ferlix::fw
