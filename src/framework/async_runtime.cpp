#include "framework/async_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ferlix::fw {

// Workers own the shared part, so a worker that outlives the runtime (it was
// busy in a task when the runtime went) still finds valid state.
struct AsyncRuntime::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::size_t workers { 0 };
    std::size_t idle { 0 };
    bool stopping { false };

    static void worker_loop(const std::shared_ptr<Shared>& self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            self->cv.wait(lock, [&] { return self->stopping || !self->tasks.empty(); });
            --self->idle;
            if (self->stopping)
                return;
            Task task = std::move(self->tasks.front());
            self->tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // release what the task held before waiting again
            lock.lock();
        }
    }
};

AsyncRuntime::AsyncRuntime()
    : m_shared(std::make_shared<Shared>())
{
}

AsyncRuntime::~AsyncRuntime()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->cv.notify_all();
}

void AsyncRuntime::spawn(Task task)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->tasks.push_back(std::move(task));
    if (m_shared->idle > m_shared->tasks.size() - 1) {
        m_shared->cv.notify_one();
        return;
    }
    ++m_shared->workers;
    std::thread([shared = m_shared] { Shared::worker_loop(shared); }).detach();
}

std::size_t AsyncRuntime::worker_count() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->workers;
}

} // namespace ferlix::fw
