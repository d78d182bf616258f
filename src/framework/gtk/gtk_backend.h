#pragma once
// The desktop backend of this platform: GTK 3 windows with WebKitGTK 4.1 web
// views, and an Ayatana AppIndicator tray. The thread that builds the
// application becomes GTK's main thread. Without a display every window,
// menu item and tray request fails, and run() returns 1 at once.

#include "framework/backend.h"

#include <memory>

namespace ferlix::fw {

std::unique_ptr<Backend> make_gtk_backend();

} // namespace ferlix::fw
