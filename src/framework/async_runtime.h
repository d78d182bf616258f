#pragma once
// The async run time for long-lived background tasks (the update check and
// installs). Workers start on first use; a task that waits blocks only its
// own worker, so the pool grows while all workers are busy.

#include "framework/task.h"

#include <cstddef>
#include <memory>

namespace ferlix::fw {

class AsyncRuntime {
public:
    AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;
    ~AsyncRuntime();

    // Any thread. Runs `task` detached on a worker thread.
    void spawn(Task task);

    std::size_t worker_count() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace ferlix::fw
