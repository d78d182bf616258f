#pragma once
// The shell's set-up, run once on the main thread when the event loop is
// ready and the window `main` exists: launch settings, AppState, the tray,
// hidden start, close to tray, the boot thread and the update-check task.

#include "framework/app.h"
#include "framework/window_event.h"
#include "main/launch_config.h"

namespace ferlix::shell {

Result<> setup_app(bool start_hidden, const fw::App& app);

// Main thread: shows the tray again, with the menu set-up built, after the
// clean-up before exit took it away.
Result<> restore_tray(const fw::App& app);

// A close request of `main` hides the window instead of closing it; with
// no tray icon on screen it quits as the tray's `quit` does.
void on_main_window_event(const fw::App& app, fw::WindowEvent& event);

// launch.json from the application's resource base directories.
Result<LaunchConfig> load_launch_config(const fw::App& app);

} // namespace ferlix::shell
