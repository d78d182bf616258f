#include "framework/main_queue.h"

namespace ferlix::fw {

MainQueue::MainQueue(std::function<void()> wake)
    : m_wake(std::move(wake))
{
}

void MainQueue::set_wake(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

Result<> MainQueue::post(Task task)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return fail("the event loop has ended");
        m_tasks.push_back(std::move(task));
        if (!m_wake_pending) {
            m_wake_pending = true;
            wake = m_wake;
        }
    }
    // Outside the lock: a backend's wake may run the drain synchronously on
    // another thread's context switch, which takes the lock again.
    if (wake)
        wake();
    return {};
}

void MainQueue::drain(const std::function<bool()>& stop)
{
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || m_tasks.empty() || (stop && stop())) {
                m_wake_pending = !m_tasks.empty() && !m_closed;
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // The backend reports the fault and leaves this drain; a drain is
            // still marked pending, so without a fresh wake-up the tasks
            // behind this one, and every later post, would wait forever.
            std::function<void()> wake;
            {
                std::lock_guard lock(m_mutex);
                if (!m_closed)
                    wake = m_wake;
            }
            if (wake)
                wake();
            throw;
        }
    }
}

void MainQueue::close()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_tasks);
    }
    // Destroyed outside the lock: a dropped task may own a promise whose
    // waiter wakes up and posts again, which must fail, not deadlock.
}

bool MainQueue::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

} // namespace ferlix::fw
