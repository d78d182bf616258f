#pragma once
// A one-slot channel carrying the Host's sign-in URL from its pump thread to
// the thread that waits for it. Both ends may be used from different threads.

#include "base/clock.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ferlix::host {

namespace detail {
struct SignInSlot;
}

class SignInSender {
public:
    SignInSender(SignInSender&&) noexcept = default;
    SignInSender& operator=(SignInSender&&) noexcept;
    ~SignInSender();

    // Never blocks; false when the slot is taken or the receiver is gone.
    bool try_send(std::string url);

private:
    friend std::pair<SignInSender, class SignInReceiver> make_sign_in_channel();
    explicit SignInSender(std::shared_ptr<detail::SignInSlot> slot)
        : m_slot(std::move(slot))
    {
    }
    void disconnect();
    std::shared_ptr<detail::SignInSlot> m_slot;
};

class SignInReceiver {
public:
    enum class Outcome { Received, TimedOut, Disconnected };
    struct Received {
        Outcome outcome;
        std::optional<std::string> url;
    };

    SignInReceiver(SignInReceiver&&) noexcept = default;
    SignInReceiver& operator=(SignInReceiver&&) noexcept;
    ~SignInReceiver();

    // Waits on `clock` until a URL is there (even one sent before the sender
    // went away), the deadline passes, or the sender is gone with the slot
    // empty, whichever comes first.
    Received receive_until(Clock& clock, Clock::TimePoint deadline);

private:
    friend std::pair<SignInSender, SignInReceiver> make_sign_in_channel();
    explicit SignInReceiver(std::shared_ptr<detail::SignInSlot> slot)
        : m_slot(std::move(slot))
    {
    }
    void disconnect();
    std::shared_ptr<detail::SignInSlot> m_slot;
};

std::pair<SignInSender, SignInReceiver> make_sign_in_channel();

} // namespace ferlix::host
