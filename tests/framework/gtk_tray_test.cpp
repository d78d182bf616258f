// The GTK backend's menu items and tray icon on the X display, with trayer
// as the XEmbed tray that AppIndicator falls back to; whether the icon is
// shown, on a desktop of the test's own with the notification area it sets.

#include "gtk_test_support.h"
#include "support/private_desktop.h"

#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/window.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace ferlix::test {
namespace {

using fw::App;
using fw::MenuItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr const char* TOOLTIP = "Ferlix tray test";

fw::Icon red_icon()
{
    fw::Icon icon;
    icon.width = 32;
    icon.height = 32;
    for (int i = 0; i < 32 * 32; ++i)
        icon.rgba.insert(icon.rgba.end(), { 0xd0, 0x20, 0x20, 0xff });
    return icon;
}

std::vector<std::filesystem::path> tray_icon_files()
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(private_user_dir() / "run", ec))
        if (entry.path().extension() == ".png")
            files.push_back(entry.path());
    return files;
}

// Windows of this program that are on screen now: the tray icon's, and a
// popped-up menu's.
std::size_t visible_own_windows()
{
    // GTK names the window class after the program.
    static const auto program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    return find_windows("--onlyvisible --class '^" + program + "$'").size();
}

// Pops the menu up with a left click on the icon and activates the entry
// that `keys` select; `picture` names a screenshot of the open menu.
void choose_from_menu(const XGeometry& icon, const std::string& keys, const std::string& picture = {})
{
    const std::size_t before = visible_own_windows();
    (void)command_output("xdotool mousemove " + std::to_string(icon.x + icon.width / 2) + " "
        + std::to_string(icon.y + icon.height / 2) + " click 1");
    ASSERT_TRUE(wait_for([&] { return visible_own_windows() > before; }, 10s)) << "a left click showed no menu";
    if (!picture.empty()) {
        std::this_thread::sleep_for(300ms); // drawn, not just mapped
        screenshot(picture);
    }
    (void)command_output("xdotool key " + keys);
}

class GtkTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FERLIX_GTK_REQUIRE_DISPLAY();
        if (find_windows("--class '^trayer$'").empty())
            GTEST_SKIP()
                << "no XEmbed tray on this display: run under scripts/desktop-session.sh (scripts/test.sh does)";
        use_private_user_dirs();
    }
};

TEST_F(GtkTrayTest, MenuItemsAndTrayIconWorkFromTheMainThreadAndWorkers)
{
    std::mutex mutex;
    std::vector<std::string> chosen;
    bool chosen_off_main = false;
    std::shared_ptr<MenuItem> open, separator, autostart, legacy;
    std::thread::id main_thread;
    std::thread worker;

    fw::Builder builder;
    builder.backend(fw::make_gtk_backend());
    builder.setup([&](const App& app) -> Result<> {
        main_thread = std::this_thread::get_id();
        auto a = app.create_menu_item("open", "打开Ferlix", true);
        auto b = app.create_separator();
        auto c = app.create_check_item("autostart", "开机自动启动", true, false);
        // Built like the others but placed in no menu.
        auto d = app.create_menu_item("legacy", "停用旧版后台服务", false);
        if (!a || !b || !c || !d)
            return fail("a menu item could not be made");
        open = *a;
        separator = *b;
        autostart = *c;
        legacy = *d;
        // On the main thread in place; the handler must not hear of it.
        if (!autostart->set_checked(true))
            return fail("set_checked failed on the main thread");

        fw::TrayOptions tray;
        tray.id = "tray";
        tray.icon = red_icon();
        tray.tooltip = TOOLTIP;
        tray.menu = { open, separator, autostart };
        tray.on_menu_event = [&](const App&, const std::string& id) {
            std::lock_guard lock(mutex);
            chosen.push_back(id);
            chosen_off_main |= std::this_thread::get_id() != main_thread;
        };
        if (auto made = app.create_tray(std::move(tray)); !made)
            return made;

        worker = std::thread([&, app] {
            [&] {
                // Posted and awaited from here; no activation either.
                ASSERT_TRUE(autostart->set_checked(false));
                EXPECT_EQ(autostart->is_checked().value_or(true), false);
                ASSERT_TRUE(autostart->set_checked(true));
                EXPECT_EQ(autostart->is_checked().value_or(false), true);
                // The item in no menu is alive and answers.
                ASSERT_TRUE(legacy->set_text("renamed"));
                ASSERT_TRUE(legacy->set_enabled(true));
                EXPECT_EQ(legacy->text().value_or(""), "renamed");
                EXPECT_EQ(legacy->is_enabled().value_or(false), true);
                EXPECT_FALSE(open->set_checked(true)) << "a plain item took a check mark";
                {
                    std::lock_guard lock(mutex);
                    EXPECT_THAT(chosen, IsEmpty()) << "a change from code counted as a choice";
                }

                // AppIndicator's fallback: an XEmbed icon in trayer, named
                // after the tooltip.
                std::vector<std::string> icons;
                ASSERT_TRUE(wait_for([&] {
                    icons = find_windows("--onlyvisible --name '^" + std::string(TOOLTIP) + "$'");
                    return icons.size() == 1;
                })) << "the tray icon did not show up in trayer";
                const auto icon = window_geometry(icons.front());
                ASSERT_TRUE(icon);
                EXPECT_EQ(tray_icon_files().size(), 1u) << "the icon's PNG is not in the runtime directory";

                choose_from_menu(*icon, "Down Return");
                ASSERT_TRUE(wait_for([&] {
                    std::lock_guard lock(mutex);
                    return chosen.size() == 1;
                })) << "choosing the first entry reached no handler";

                // The separator is skipped by the keyboard: the second press
                // lands on the check item, which the user's click unchecks.
                choose_from_menu(*icon, "Down Down Return", "gtk_tray_menu");
                ASSERT_TRUE(wait_for([&] {
                    std::lock_guard lock(mutex);
                    return chosen.size() == 2;
                }));
                EXPECT_EQ(autostart->is_checked().value_or(true), false);
            }();
            (void)app.exit(0);
        });
        return {};
    });
    auto app = builder.build(fw::Context {});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run({}), 0);
    worker.join();
    EXPECT_THAT(chosen, ElementsAre("open", "autostart"));
    EXPECT_FALSE(chosen_off_main);
    EXPECT_THAT(tray_icon_files(), IsEmpty()) << "the tray left its icon file behind";
}

// Criticals that GLib, GDK and GTK report while the test runs.
class CriticalCount {
public:
    CriticalCount()
    {
        for (const char* domain : { "Gdk", "Gtk", "GLib-GObject" })
            m_handlers.emplace_back(domain,
                g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
                    &CriticalCount::on_log, this));
    }
    ~CriticalCount()
    {
        for (const auto& [domain, id] : m_handlers)
            g_log_remove_handler(domain, id);
    }
    CriticalCount(const CriticalCount&) = delete;
    CriticalCount& operator=(const CriticalCount&) = delete;

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    static void on_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self)
    {
        auto* count = static_cast<CriticalCount*>(self);
        std::lock_guard lock(count->m_mutex);
        count->m_messages.push_back(std::string(domain) + ": " + message);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::vector<std::pair<const char*, guint>> m_handlers;
};

fw::TrayOptions tray_options(const App& app)
{
    fw::TrayOptions tray;
    tray.id = "tray";
    tray.icon = red_icon();
    tray.tooltip = TOOLTIP;
    if (auto open = app.create_menu_item("open", "打开Ferlix", true))
        tray.menu = { *open };
    return tray;
}

// A desktop of the test's own, with no notification area until the test
// starts one, and the private user directories.
class GtkTrayShownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_desktop.error().empty()) << m_desktop.error();
        use_private_user_dirs();
    }

    // Runs an app whose set-up makes the tray icon (unless told not to) and
    // then `scenario` on a worker; the loop ends with the scenario.
    void run(const std::function<void(const App&)>& scenario, bool with_tray = true)
    {
        std::thread worker;
        fw::Builder builder;
        builder.backend(fw::make_gtk_backend());
        builder.setup([&](const App& app) -> Result<> {
            if (with_tray)
                if (auto made = app.create_tray(tray_options(app)); !made)
                    return made;
            worker = std::thread([&scenario, app] {
                scenario(app);
                (void)app.exit(0);
            });
            return {};
        });
        auto app = builder.build(fw::Context {});
        ASSERT_TRUE(app);
        EXPECT_EQ(app->run({}), 0);
        worker.join();
    }

    PrivateDesktop m_desktop;
};

TEST_F(GtkTrayShownTest, ShownWhileAnXEmbedTrayEmbedsTheIcon)
{
    run([&](const App& app) {
        const auto shown = [&] { return app.is_tray_shown("tray"); };
        // No watcher and no tray: the fallback icon exists, unembedded.
        ASSERT_TRUE(wait_for([] { return !find_windows("--name '^" + std::string(TOOLTIP) + "$'").empty(); }))
            << "the fallback icon was not made";
        EXPECT_FALSE(shown());
        EXPECT_FALSE(app.is_tray_shown("other"));

        ASSERT_TRUE(m_desktop.start_tray());
        EXPECT_TRUE(wait_for(shown)) << "an embedded icon does not count as shown";
        m_desktop.stop_tray();
        EXPECT_TRUE(wait_for([&] { return !shown(); })) << "the icon counts as shown after its tray went away";
        // A panel that starts later takes the icon in again.
        ASSERT_TRUE(m_desktop.start_tray());
        EXPECT_TRUE(wait_for(shown));
    });
}

TEST_F(GtkTrayShownTest, ShownWhileTheStatusNotifierWatcherHasAHost)
{
    const TempDir dir;
    const auto log = dir / "watcher.log";
    platform::Command command(SNI_WATCHER);
    command.arg("--no-host");
    command.set_stdout(platform::Stdio::file(*platform::File::open_append(log)));
    auto watcher = command.spawn();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(wait_for([&] { return read_file(log).find("ready\n") != std::string::npos; })) << read_file(log);
    const auto signal_watcher = [&](int signal) { ::kill(static_cast<pid_t>(watcher->id()), signal); };

    run([&](const App& app) {
        const auto shown = [&] { return app.is_tray_shown("tray"); };
        ASSERT_TRUE(wait_for([&] { return read_file(log).find("item ") != std::string::npos; }))
            << "the indicator did not register with the watcher; " << m_desktop.state();
        signal_watcher(SIGUSR1);
        EXPECT_TRUE(wait_for(shown)) << "an item that a host shows does not count as shown";
        // A watcher still holds the item when its last host leaves.
        signal_watcher(SIGUSR2);
        EXPECT_TRUE(wait_for([&] { return !shown(); })) << "an item with no host counts as shown";
        signal_watcher(SIGUSR1);
        EXPECT_TRUE(wait_for(shown));

        // The watcher gone, the indicator falls back to the XEmbed icon.
        (void)watcher->kill();
        (void)watcher->wait();
        EXPECT_TRUE(wait_for([&] { return !shown(); }));
        ASSERT_TRUE(m_desktop.start_tray());
        EXPECT_TRUE(wait_for(shown)) << "the fallback icon was not made or not embedded";
    });
}

TEST_F(GtkTrayShownTest, TheIconComesAndGoesWithoutCriticals)
{
    // GDK's thaw critical came with every embedding of the library's own
    // fallback icon; some rounds make sure.
    const CriticalCount criticals;
    ASSERT_TRUE(m_desktop.start_tray());
    run(
        [&](const App& app) {
            for (int round = 0; round < 4; ++round) {
                ASSERT_TRUE(
                    on_main(app, [&] { return app.create_tray(tray_options(app)).has_value(); }).value_or(false));
                std::vector<std::string> icons;
                ASSERT_TRUE(wait_for([&] {
                    icons = find_windows("--onlyvisible --name '^" + std::string(TOOLTIP) + "$'");
                    return icons.size() == 1;
                })) << "round "
                    << round << ": the icon did not show up in trayer";
                // The menu opening on a click means this process has handled
                // every event before that click, the icon's map among them.
                const auto icon = window_geometry(icons.front());
                ASSERT_TRUE(icon);
                choose_from_menu(*icon, "Escape");
                EXPECT_TRUE(wait_for([] { return visible_own_windows() == 1; })) << "the menu stayed open";
                app.cleanup_before_exit();
                ASSERT_TRUE(wait_for([] {
                    return find_windows("--onlyvisible --name '^" + std::string(TOOLTIP) + "$'").empty();
                })) << "the icon stayed after its tray was released";
            }
        },
        false);
    EXPECT_THAT(criticals.messages(), IsEmpty());
}

TEST_F(GtkTrayShownTest, TrayDirectoriesLeftByEndedProcessesGoAtStart)
{
    namespace fs = std::filesystem;
    const auto runtime = private_user_dir() / "run";
    const auto make_dir = [&](const std::string& name) {
        fs::create_directories(runtime / name);
        std::ofstream(runtime / name / (name + ".png")) << "png";
        return runtime / name;
    };
    make_dir("ferlix-tray-crashed");
    make_dir("ferlix-tray-QwErTy");
    make_dir("ferlix-other-kept");
    // Another instance's tray, alive: it holds its directory locked.
    const auto live = make_dir("ferlix-tray-alive");
    platform::Command holder("flock");
    holder.arg("--no-fork").arg(live).arg("sleep").arg("600");
    holder.set_stdout(platform::Stdio::null());
    holder.set_stderr(platform::Stdio::null());
    auto held = holder.spawn();
    ASSERT_TRUE(held);
    ASSERT_TRUE(wait_for([&] {
        const int fd = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return locked;
    })) << "flock did not take the lock";
    // A link is not a directory of ours, whatever it points to.
    const TempDir elsewhere;
    elsewhere.write("keep.txt", "x");
    fs::create_directory_symlink(elsewhere.path(), runtime / "ferlix-tray-link");
    const bool root = ::geteuid() == 0;
    if (root) {
        const auto foreign = make_dir("ferlix-tray-foreign");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    std::vector<std::string> left;
    run([&](const App&) {
        for (const auto& entry : fs::directory_iterator(runtime))
            if (entry.path().filename().string().starts_with("ferlix-"))
                left.push_back(entry.path().filename().string());
    });
    (void)held->kill();
    (void)held->wait();

    // The tray's own directory stands beside the kept ones.
    std::erase_if(left, [](const std::string& name) {
        return name.starts_with("ferlix-tray-") && name.size() == 18 && name != "ferlix-tray-QwErTy";
    });
    if (root)
        EXPECT_THAT(left,
            UnorderedElementsAre("ferlix-other-kept", "ferlix-tray-alive", "ferlix-tray-link", "ferlix-tray-foreign"));
    else
        EXPECT_THAT(left, UnorderedElementsAre("ferlix-other-kept", "ferlix-tray-alive", "ferlix-tray-link"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(fs::exists(live / "ferlix-tray-alive.png"));
}

} // namespace
} // namespace ferlix::test
