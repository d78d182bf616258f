#pragma once
// One instance per identifier in the user's session. Set up first in the
// build: a second launch hands its working directory and arguments to the
// first instance, waits until the first instance's main thread has run the
// callback, and ends with exit code 0 without making a window or a tray. The
// first instance holds the lock until the loop's exit event. An instance
// that answers as another user is handed nothing: the launch then runs as
// a first instance of its own from the user's private directory. A hand-over
// that comes in while the first instance is still building is taken as its
// loop starts, before any window exists.

#include "framework/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferlix::plugins {

class InstanceListener;

class SingleInstance final : public fw::Plugin {
public:
    // Runs on the first instance's main thread for each hand-over; `args` is
    // the whole command line of the second launch, program path first.
    using Callback = std::function<void(const fw::App&, std::vector<std::string> args, std::string cwd)>;

    explicit SingleInstance(Callback callback);
    ~SingleInstance() override;

    std::string_view name() const override { return "single-instance"; }
    Result<> setup(const fw::App& app) override;
    void on_loop_start(const fw::App& app) override;
    void on_event(const fw::App& app, const fw::RunEvent& event) override;

    // Hand-overs that came in during the build and wait for the loop. Any
    // thread.
    std::size_t waiting_handovers() const;

private:
    struct Early;

    Callback m_callback;
    std::shared_ptr<Early> m_early;
    std::unique_ptr<InstanceListener> m_listener;
};

} // namespace ferlix::plugins
