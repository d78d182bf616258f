#pragma once
// The one store shared by the shell and the Host supervisor. Each mutable
// slot has its own lock, taken alone and never held across a sleep, a process
// wait, the sign-in wait or a network transfer; `quitting` is outside them.

#include "framework/app.h"
#include "framework/window.h"
#include "host/runtime_paths.h"
#include "main/launch_config.h"
#include "platform/process.h"
#include "plugins/updater/update_record.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace ferlix::shell {

// Ends the process: a lock whose earlier holder failed while holding it.
[[noreturn]] void lock_broken(std::string_view lock_text);

// A value behind a plain lock that carries its lock text. A holder that
// leaves by an exception breaks the lock; taking a broken lock ends the
// process with a message naming the slot.
template<class T> class Locked {
public:
    explicit Locked(std::string_view lock_text)
        : m_lock_text(lock_text)
    {
    }

    template<class F> decltype(auto) with(F&& f)
    {
        std::lock_guard lock(m_mutex);
        if (m_broken)
            lock_broken(m_lock_text);
        try {
            return std::forward<F>(f)(m_value);
        } catch (...) {
            m_broken = true;
            throw;
        }
    }

    // Moves the value out, leaving an empty one.
    T take()
    {
        return with([](T& value) { return std::exchange(value, T {}); });
    }

    // Stores `value`; the earlier value is released after the lock is let go.
    void store(T value)
    {
        T old = with([&](T& slot) { return std::exchange(slot, std::move(value)); });
    }

    std::string_view lock_text() const { return m_lock_text; }

private:
    std::mutex m_mutex;
    T m_value {};
    bool m_broken { false };
    std::string_view m_lock_text;
};

struct AppState {
    explicit AppState(LaunchConfig launch_config)
        : launch(std::move(launch_config))
    {
    }
    ~AppState();

    Locked<std::optional<platform::Child>> child { "child" };
    const LaunchConfig launch;
    Locked<std::optional<host::RuntimePaths>> runtime { "runtime" };
    Locked<std::shared_ptr<fw::MenuItem>> update_item { "update item" };
    Locked<std::shared_ptr<fw::MenuItem>> autostart_item { "autostart item" };
    Locked<std::shared_ptr<fw::MenuItem>> legacy_item { "legacy item" };
    Locked<std::shared_ptr<const plugins::UpdateRecord>> pending_update { "pending update" };
    std::atomic<bool> quitting { false };
};

// The registered state; the shell registers it in set-up before it starts
// anything that asks, so a missing one is a fault and ends the process.
std::shared_ptr<AppState> app_state(const fw::App& app);

} // namespace ferlix::shell
