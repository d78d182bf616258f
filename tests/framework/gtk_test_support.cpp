/*
 * Gives the GTK tests their surroundings: private user directories, Brotli-compressed pages, a
 * window configuration and a polling wait. The directories are one state shared by the whole
 * program, made by the first use_private_user_dirs() call and removed with the static that owns
 * them. That call has to come before private_user_dir().
 */
#include "gtk_test_support.h"

#include <array>
#include <brotli/encode.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ferlix::test {

namespace {

std::unique_ptr<TempDir>& user_dir()
{
    static std::unique_ptr<TempDir> dir;
    return dir;
}

} // namespace

void use_private_user_dirs()
{
    // Later calls keep the first directory, since GLib would not notice new values.
    if (user_dir())
        return;
    user_dir() = std::make_unique<TempDir>();
    const auto& root = user_dir()->path();
    const std::array<std::pair<const char*, const char*>, 6> dirs { {
        { "HOME", "home" },
        { "XDG_CONFIG_HOME", "config" },
        { "XDG_DATA_HOME", "data" },
        { "XDG_CACHE_HOME", "cache" },
        { "XDG_STATE_HOME", "state" },
        { "XDG_RUNTIME_DIR", "run" },
    } };
    for (const auto& [name, sub] : dirs) {
        std::filesystem::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    // The XDG specification wants the runtime directory open to its owner only.
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    // No accessibility bus in the test session; spare the warnings.
    setenv("NO_AT_BRIDGE", "1", 1);
}

const std::filesystem::path& private_user_dir()
{
    // Needs an earlier use_private_user_dirs(); until then the pointer is null.
    return user_dir()->path();
}

void PageTable::add(std::string key, std::string mime_type, std::string_view text)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    // Holds the buffer's capacity going in and the compressed length coming out, to which the
    // buffer is then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    m_keys.push_back(std::move(key));
    m_types.push_back(std::move(mime_type));
    m_bodies.push_back(std::move(out));
    // Adding to a deque's end leaves earlier elements in place, so references into the three
    // stores stay valid as pages are added.
    m_assets.push_back({ m_keys.back(), m_types.back(), m_bodies.back() });
}

fw::WindowConfig main_window_config()
{
    fw::WindowConfig config;
    config.label = "main";
    config.url = "index.html";
    config.title = "Ferlix";
    config.width = 1280;
    config.height = 840;
    config.additional_browser_args = "--enable-features=msWebView2EnableDraggableRegions "
                                     "--autoplay-policy=no-user-gesture-required --enable-media-stream";
    return config;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return eventually(done, timeout, 100ms);
}

} // namespace ferlix::test
