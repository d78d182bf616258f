#pragma once
// Every timed wait of the shell (supervisor polls, back-off, the update
// schedule, the sign-in wait) goes through a Clock so tests can replace it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ferlix {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic. Callable from any thread.
    virtual TimePoint now() const = 0;

    // Blocks the calling thread for `duration` of this clock's time.
    virtual void sleep_for(Duration duration) = 0;

    // Waits on `cv` until `done()` holds or `deadline` of this clock's time
    // has passed; returns done(). The lock is held on entry and on return.
    virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
        const std::function<bool()>& done)
        = 0;
};

// The real steady clock, shared by the whole process.
Clock& real_clock();

} // namespace ferlix
