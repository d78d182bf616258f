/*
 * Keeps a time that moves only through advance, a sleep or the slices of a timed wait. One mutex
 * guards the time, the sleep list and the hook; the speed is atomic and read without it.
 */
#include "support/fake_clock.h"

#include <thread>

namespace ferlix::test {

using namespace std::chrono_literals;

Clock::TimePoint FakeClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void FakeClock::advance(Duration duration)
{
    std::lock_guard lock(m_mutex);
    m_now += duration;
}

void FakeClock::on_sleep(std::function<void(Duration)> hook)
{
    std::lock_guard lock(m_mutex);
    m_on_sleep = std::move(hook);
}

void FakeClock::sleep_for(Duration duration)
{
    // Copied out so the hook runs unlocked and can itself call now or advance.
    std::function<void(Duration)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_on_sleep;
    }
    if (hook)
        hook(duration);
    {
        std::lock_guard lock(m_mutex);
        m_sleeps.push_back(duration);
        m_now += duration;
    }
    std::this_thread::sleep_for(1ms);
}

bool FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
    const std::function<bool()>& done)
{
    constexpr auto slice = 10ms;
    while (!done()) {
        if (now() >= deadline)
            return false;
        cv.wait_for(lock, slice);
        // At speed 2.0 a 10 ms slice adds 20 ms, so a 100 ms deadline takes five slices.
        advance(std::chrono::duration_cast<Duration>(slice * m_speed.load()));
    }
    return true;
}

std::vector<Clock::Duration> FakeClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

} // namespace ferlix::test
