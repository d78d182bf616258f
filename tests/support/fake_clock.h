#pragma once
// A clock for tests: sleeps return at once (after a short real pause so that
// polling loops do not spin) and advance the clock's time; every sleep is
// recorded. Timed waits run in real time multiplied by `speed`.
//
// As with a real clock, one thread's sleeps never shorten another thread's
// waits: each thread sees the time of its own sleeps and waits, plus every
// advance() made on any thread. (A shared time let the update task's
// six-hour sleeps expire a sign-in wait begun a moment earlier.)

#include "base/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ferlix::test {

class FakeClock final : public Clock {
public:
    explicit FakeClock(double speed = 1.0);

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
    Duration elapsed_here() const;
    void pass_here(Duration duration);

    const std::uint64_t m_id;
    mutable std::mutex m_mutex;
    Duration m_advanced {};
    std::vector<Duration> m_sleeps;
    std::function<void(Duration)> m_on_sleep;
    std::atomic<double> m_speed;
};

} // namespace ferlix::test
