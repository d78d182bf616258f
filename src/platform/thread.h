#pragma once
// Detached threads with a chosen stack size.

#include "base/error.h"

#include <cstddef>
#include <functional>

namespace ferlix::platform {

using Task = std::move_only_function<void()>;

// The stack of the boot, supervisor, page-load and pump threads.
inline constexpr std::size_t DEFAULT_THREAD_STACK = 2 * 1024 * 1024;

// Starts `task` on a new detached thread; nobody joins it. Exceptions that
// leave the task end the process. Fails with the system error text when the
// thread cannot be created; the task is then dropped without running.
Result<void> spawn_detached_thread(std::size_t stack_size, Task task);

} // namespace ferlix::platform
