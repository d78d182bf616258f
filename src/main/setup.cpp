#include "main/setup.h"

#include "framework/window.h"
#include "main/main_window.h"

namespace ferlix::shell {

Result<> setup_app(bool start_hidden, const fw::App& app)
{
    if (auto window = app.get_window(MAIN_WINDOW)) {
        if (start_hidden)
            (void)window->hide();
        (void)window->on_window_event([app](fw::WindowEvent& event) { on_main_window_event(app, event); });
    }
    return {};
}

void on_main_window_event(const fw::App& app, fw::WindowEvent& event)
{
    if (event.kind() != fw::WindowEventKind::CloseRequested)
        return;
    event.prevent_close();
    if (auto window = app.get_window(MAIN_WINDOW))
        (void)window->hide();
}

} // namespace ferlix::shell
