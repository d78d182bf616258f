#pragma once
// Operations on the one web-view window `main`. Callable from any thread at
// any time; none waits for the window, none reports a failure.

#include "framework/app.h"

#include <string>
#include <string_view>

namespace ferlix::shell {

inline constexpr std::string_view MAIN_WINDOW = "main";

// Shows `text` on the splash page through window.__ferlixSetStatus.
void set_status(const fw::App& app, std::string_view text, bool is_error);

// Loads `url` into `main`; with `show`, shows and focuses it afterwards.
void navigate_main(const fw::App& app, std::string_view url, bool show);

// Unminimizes, shows and focuses `main`.
void show_main_window(const fw::App& app);

// Loads the splash page into `main` again unless it shows it; a status set
// afterwards runs in the reloaded page.
void show_splash_page(const fw::App& app);

// The scripts the operations evaluate, exposed for tests.
std::string status_script(std::string_view text, bool is_error);
std::string fallback_navigation_script(std::string_view url);

} // namespace ferlix::shell
