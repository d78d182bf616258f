#pragma once
// The tray menu's one handler, called on the main thread with the id of the
// activated item.

#include "framework/app.h"

#include <string>
#include <string_view>

namespace ferlix::shell {

void on_tray_menu_event(const fw::App& app, const std::string& id);

// The tray's `quit`: stops the Host and ends the application with exit code
// 0. Main thread.
void quit_shell(const fw::App& app);

// "http://{host}:{port}{path}" for the Host's pages.
std::string host_page_url(std::string_view host, std::uint16_t port, std::string_view path);

} // namespace ferlix::shell
