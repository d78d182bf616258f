// The GTK backend's menu items and tray icon on the X display, with trayer
// as the XEmbed tray that AppIndicator falls back to.

#include "gtk_test_support.h"

#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace ferlix::test {
namespace {

using fw::App;
using fw::MenuItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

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

} // namespace
} // namespace ferlix::test
