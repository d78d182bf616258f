#include "shell_harness.h"

#include "config/context.h"
#include "main/entry.h"
#include "plugins/single_instance/instance_channel.h"
#include "plugins/single_instance/single_instance.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ferlix::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A launch of the same identifier from this process: true once it has handed
// over and the first instance has taken it.
bool second_launch(const std::string& marker)
{
    auto dir = plugins::instance_directory();
    if (!dir)
        return false;
    plugins::InstanceOptions options;
    options.directory = *dir;
    options.identifier = config::generated_context(config::WindowIcon::None).config.identifier;
    auto claim = plugins::claim_instance(options, plugins::Handover { .cwd = "/", .args = { "ferlix", marker } },
        [](plugins::IncomingHandover) { ADD_FAILURE() << "the second launch became a first instance"; });
    return claim && claim->handed_over();
}

// Holds the first instance's build until `hold` returns.
class HoldBuild final : public fw::Plugin {
public:
    explicit HoldBuild(std::function<bool()> hold)
        : m_hold(std::move(hold))
    {
    }
    std::string_view name() const override { return "hold-build"; }
    Result<> setup(const fw::App&) override
    {
        if (!m_hold())
            return fail("the hand-over never reached the first instance");
        return {};
    }

private:
    std::function<bool()> m_hold;
};

TEST(SecondInstance, AHandOverBeforeTheWindowExistsShowsNothingALaterOneShowsIt)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", (dir / "run").string());

    auto recorder = std::make_shared<fw::HeadlessRecorder>();
    auto instance = std::make_unique<plugins::SingleInstance>(shell::on_second_instance);
    const auto* first = instance.get();
    std::future<bool> early;
    std::future<bool> later;
    std::vector<std::string> at_setup;

    fw::Builder builder;
    builder.backend(std::make_unique<fw::HeadlessBackend>(recorder));
    builder.plugin(std::move(instance));
    // The second launch hands over while the first is still building.
    builder.plugin(std::make_unique<HoldBuild>([&] {
        early = std::async(std::launch::async, [] { return second_launch("early"); });
        return eventually([&] { return first->waiting_handovers() == 1; });
    }));
    builder.setup([&](const fw::App& app) -> Result<> {
        at_setup = recorder->requests("main");
        later = std::async(std::launch::async, [app] {
            const bool handed_over = second_launch("later");
            (void)app.exit(0);
            return handed_over;
        });
        return {};
    });
    auto app = builder.build(config::generated_context(config::WindowIcon::None));
    ASSERT_TRUE(app) << app.error().message();
    EXPECT_EQ(app->run({}), 0);

    ASSERT_TRUE(early.valid());
    EXPECT_TRUE(early.get());
    EXPECT_TRUE(later.get());
    // The early one was taken before the window existed; only the later one
    // brought it up.
    EXPECT_THAT(at_setup, IsEmpty());
    EXPECT_THAT(recorder->requests("main"), ElementsAre("unminimize", "show", "set_focus"));
}

} // namespace
} // namespace ferlix::test
