#include "support/fake_clock.h"

#include <thread>
#include <unordered_map>

namespace ferlix::test {

using namespace std::chrono_literals;

namespace {

// Per thread, the time each clock (by its id) has passed on that thread.
thread_local std::unordered_map<std::uint64_t, Clock::Duration> t_elapsed;

std::uint64_t next_clock_id()
{
    static std::atomic<std::uint64_t> next { 1 };
    return next++;
}

} // namespace

FakeClock::FakeClock(double speed)
    : m_id(next_clock_id())
    , m_speed(speed)
{
}

Clock::Duration FakeClock::elapsed_here() const
{
    const auto found = t_elapsed.find(m_id);
    return found == t_elapsed.end() ? Duration {} : found->second;
}

void FakeClock::pass_here(Duration duration)
{
    t_elapsed[m_id] += duration;
}

Clock::TimePoint FakeClock::now() const
{
    std::lock_guard lock(m_mutex);
    return TimePoint {} + m_advanced + elapsed_here();
}

void FakeClock::advance(Duration duration)
{
    std::lock_guard lock(m_mutex);
    m_advanced += duration;
}

void FakeClock::on_sleep(std::function<void(Duration)> hook)
{
    std::lock_guard lock(m_mutex);
    m_on_sleep = std::move(hook);
}

void FakeClock::sleep_for(Duration duration)
{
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
    }
    pass_here(duration);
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
        pass_here(std::chrono::duration_cast<Duration>(slice * m_speed.load()));
    }
    return true;
}

std::vector<Clock::Duration> FakeClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

} // namespace ferlix::test
