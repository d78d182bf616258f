#include "main/main_window.h"

#include "base/json_string.h"
#include "base/url.h"
#include "framework/window.h"

namespace ferlix::shell {

std::string status_script(std::string_view text, bool is_error)
{
    // The test before the call makes the script do nothing on a page that does not define the
    // function.
    return "window.__ferlixSetStatus && window.__ferlixSetStatus(" + json_string(text) + ", "
        + (is_error ? "true" : "false") + ")";
}

std::string fallback_navigation_script(std::string_view url)
{
    return "window.location.replace(" + json_string(url) + ")";
}

void set_status(const fw::App& app, std::string_view text, bool is_error)
{
    auto window = app.get_window(MAIN_WINDOW);
    if (!window)
        return;
    (void)window->eval(status_script(text, is_error));
}

void navigate_main(const fw::App& app, std::string_view url, bool show)
{
    auto window = app.get_window(MAIN_WINDOW);
    if (!window)
        return;
    auto parsed = Url::parse(url);
    // An address that does not parse, or a navigation that is refused, falls back to the script,
    // which gets the address as it was passed in.
    const bool navigated = parsed && window->navigate(parsed->href());
    if (!navigated)
        (void)window->eval(fallback_navigation_script(url));
    if (show) {
        // Each is requested whatever became of the one before; no unminimize.
        (void)window->show();
        (void)window->set_focus();
    }
}

void show_main_window(const fw::App& app)
{
    auto window = app.get_window(MAIN_WINDOW);
    if (!window)
        return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void show_splash_page(const fw::App& app)
{
    auto window = app.get_window(MAIN_WINDOW);
    if (!window)
        return;
    (void)window->return_to_start_page();
}

} // namespace ferlix::shell
