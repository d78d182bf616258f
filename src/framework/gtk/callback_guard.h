#pragma once
// The boundary between GLib's C callbacks and our C++ code: no exception may
// unwind through a C frame, so every callback body runs inside `guarded`.

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

namespace ferlix::fw::gtk {

inline void report_callback_exception(const char* where) noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ferlix: uncaught exception in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "ferlix: uncaught exception in %s\n", where);
    }
}

// Runs `body`; an exception is reported on standard error and `fallback`
// returned in place of the body's result.
template<class F, class R = std::invoke_result_t<F>>
requires(!std::is_void_v<R>) R guarded(const char* where, R fallback, F&& body)
noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (...) {
        report_callback_exception(where);
        return fallback;
    }
}

template<class F>
requires std::is_void_v<std::invoke_result_t<F>>
bool guarded(const char* where, F&& body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        report_callback_exception(where);
        return false;
    }
}

} // namespace ferlix::fw::gtk
