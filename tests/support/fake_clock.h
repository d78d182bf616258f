#pragma once
// A clock for tests: sleeps return at once (after a short real pause so that
// polling loops do not spin) and advance the clock's time; every sleep is
// recorded. Timed waits run in real time multiplied by `speed`.

#include "base/clock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace ferlix::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(double speed = 1.0)
        : m_speed(speed)
    {
    }

    TimePoint now() const override;
    void sleep_for(Duration duration) override;
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
        const std::function<bool()>& done) override;

    void advance(Duration duration);
    // Called on the sleeping thread as each sleep begins, before the time moves.
    void on_sleep(std::function<void(Duration)> hook);
    void set_speed(double speed) { m_speed = speed; }
    std::vector<Duration> sleeps() const;

private:
    mutable std::mutex m_mutex;
    TimePoint m_now {};
    std::vector<Duration> m_sleeps;
    std::function<void(Duration)> m_on_sleep;
    std::atomic<double> m_speed;
};

} // namespace ferlix::test
