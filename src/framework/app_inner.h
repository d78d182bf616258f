/*
 * Holds the one state object that every App copy points to, with the slots that pair each window
 * or tray backend with what the framework keeps about it.
 */
#pragma once
// Internal: the state behind every App handle. Framework sources only.

#include "framework/app.h"
#include "framework/async_runtime.h"
#include "framework/backend.h"
#include "framework/main_queue.h"

#include <atomic>
#include <map>
#include <thread>

namespace ferlix::fw {

struct WindowSlot {
    std::unique_ptr<WindowBackend> backend;
    std::vector<std::function<void(WindowEvent&)>> handlers;
};

struct TraySlot {
    std::string id;
    std::unique_ptr<TrayBackend> backend;
};

struct AppInner {
    Context context;
    std::unique_ptr<Backend> backend;
    MainQueue queue;
    std::thread::id main_thread;
    StateRegistry state;
    AsyncRuntime async;
    // Not owned: a clock set here must outlive this object.
    Clock* clock { &real_clock() };
    std::optional<std::filesystem::path> resource_dir;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::function<Result<>(const App&)> setup;

    // Main thread only, except the lookup, which takes the registry lock.
    mutable std::mutex windows_mutex;
    // less<> lets a string_view label be looked up without building a string.
    std::map<std::string, WindowSlot, std::less<>> windows;
    std::vector<TraySlot> trays;

    std::function<void(const App&, const RunEvent&)> run_event_hook;

    // Turned on by the first exit task; later ones see it and do nothing.
    std::atomic<bool> quit_requested { false };
    std::atomic<bool> loop_ended { false };

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    WindowSlot* find_window(std::string_view label);
};

} // namespace ferlix::fw
