/*
 * Hands a URL from one thread to another through a slot that both ends hold by shared pointer. The
 * mutex guards the URL and the two alive flags; the condition variable wakes the receiver when a
 * URL arrives or the sender goes. The end that lets go last frees the slot.
 */
#include "host/sign_in_channel.h"

#include <condition_variable>
#include <mutex>

namespace ferlix::host {

namespace detail {

struct SignInSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> url;
    bool sender_alive = true;
    bool receiver_alive = true;
};

} // namespace detail

SignInSender& SignInSender::operator=(SignInSender&& other) noexcept
{
    if (this != &other) {
        // Closes the old channel first; replacing m_slot alone would leave its receiver waiting
        // for the deadline.
        disconnect();
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

SignInSender::~SignInSender()
{
    disconnect();
}

void SignInSender::disconnect()
{
    if (!m_slot)
        return;
    {
        std::lock_guard lock(m_slot->mutex);
        m_slot->sender_alive = false;
    }
    // The slot must still be held here, so the reset comes last.
    m_slot->changed.notify_all();
    m_slot.reset();
}

bool SignInSender::try_send(std::string url)
{
    if (!m_slot)
        return false;
    {
        std::lock_guard lock(m_slot->mutex);
        if (!m_slot->receiver_alive || m_slot->url)
            return false;
        m_slot->url = std::move(url);
    }
    m_slot->changed.notify_all();
    return true;
}

SignInReceiver& SignInReceiver::operator=(SignInReceiver&& other) noexcept
{
    if (this != &other) {
        disconnect();
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

SignInReceiver::~SignInReceiver()
{
    disconnect();
}

void SignInReceiver::disconnect()
{
    // Declared before the lock, so the mutex is unlocked before this reference, perhaps the last
    // one, is dropped.
    const auto slot = std::move(m_slot);
    if (!slot)
        return;
    std::lock_guard lock(slot->mutex);
    slot->receiver_alive = false;
}

SignInReceiver::Received SignInReceiver::receive_until(Clock& clock, Clock::TimePoint deadline)
{
    if (!m_slot)
        return { Outcome::Disconnected, std::nullopt };
    std::unique_lock lock(m_slot->mutex);
    const bool ready = clock.wait_until(
        m_slot->changed, lock, deadline, [this] { return m_slot->url.has_value() || !m_slot->sender_alive; });
    // Looked at before the result of the wait, so a URL sent just before the sender went is still
    // delivered.
    if (m_slot->url) {
        auto url = std::move(m_slot->url);
        // A moved-from optional still holds a value; without the reset the slot would stay taken.
        m_slot->url.reset();
        return { Outcome::Received, std::move(url) };
    }
    return { ready ? Outcome::Disconnected : Outcome::TimedOut, std::nullopt };
}

std::pair<SignInSender, SignInReceiver> make_sign_in_channel()
{
    auto slot = std::make_shared<detail::SignInSlot>();
    return { SignInSender(slot), SignInReceiver(slot) };
}

} // namespace ferlix::host
