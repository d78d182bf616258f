#pragma once
// The event loop's request queue. Posting never runs the task synchronously;
// once the queue is closed (the loop has ended) posting fails at once and the
// tasks still queued are destroyed without running.

#include "base/error.h"
#include "framework/task.h"

#include <deque>
#include <functional>
#include <mutex>

namespace ferlix::fw {

class MainQueue {
public:
    // `wake` is called (from the posting thread) when the queue goes from idle
    // to pending, so a backend schedules one drain per burst of posts.
    explicit MainQueue(std::function<void()> wake = {});

    void set_wake(std::function<void()> wake);

    // Any thread.
    Result<> post(Task task);

    // Main thread: runs queued tasks one at a time in posting order until the
    // queue is empty or `stop()` turns true. Tasks posted meanwhile run too.
    // A task's exception leaves the drain after a fresh wake-up, so the
    // tasks behind it run in the next drain.
    void drain(const std::function<bool()>& stop = {});

    // Main thread: refuses every later post and drops what is queued.
    void close();

    bool closed() const;

private:
    mutable std::mutex m_mutex;
    std::deque<Task> m_tasks;
    std::function<void()> m_wake;
    bool m_wake_pending { false };
    bool m_closed { false };
};

} // namespace ferlix::fw
