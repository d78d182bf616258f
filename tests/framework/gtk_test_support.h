#pragma once
// Helpers for the GTK backend's tests on a real X display: a private user
// environment, an asset table built from page texts, X queries through
// xdotool and screenshots with ImageMagick.

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

#include "framework/app.h"
#include "framework/assets.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::test {

using namespace std::chrono_literals;

// WebKit under the sanitizers starts slowly on a busy machine.
inline constexpr auto DESKTOP_TIMEOUT = 60s;

#define FERLIX_GTK_REQUIRE_DISPLAY()                                                                                   \
    do {                                                                                                               \
        if (!std::getenv("DISPLAY"))                                                                                   \
            GTEST_SKIP() << "no X display: run under xvfb-run and dbus-run-session (scripts/test.sh does)";            \
    } while (0)

// Points HOME and the XDG directories at a fresh directory before GLib reads
// them (it keeps the first values it sees), for the whole test program.
void use_private_user_dirs();
const std::filesystem::path& private_user_dir();

// Pages compressed with Brotli, as the build compresses the real ones.
class PageTable {
public:
    void add(std::string key, std::string mime_type, std::string_view text);
    fw::AssetTable table() const { return fw::AssetTable(m_assets); }

private:
    std::deque<std::string> m_keys;
    std::deque<std::string> m_types;
    std::deque<std::vector<std::uint8_t>> m_bodies;
    std::vector<fw::Asset> m_assets;
};

fw::WindowConfig main_window_config();

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = DESKTOP_TIMEOUT);

// Runs `f` on the main thread and waits for its result.
template<class F> auto on_main(const fw::App& app, F f) -> std::optional<decltype(f())>
{
    std::optional<decltype(f())> out;
    if (!app.run_on_main_and_wait([&] { out = f(); }))
        return std::nullopt;
    return out;
}

} // namespace ferlix::test
