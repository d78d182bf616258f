/*
 * Implements Clock with the standard steady clock and the standard thread waits, and hands out one
 * shared instance from a function-local static, which C++ constructs once even under concurrent
 * first calls.
 */
#include "base/clock.h"

#include <thread>

namespace ferlix {

namespace {

class RealClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }

    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
        const std::function<bool()>& done) override
    {
        return cv.wait_until(lock, deadline, done);
    }
};

} // namespace

Clock& real_clock()
{
    static RealClock clock;
    return clock;
}

} // namespace ferlix
