/*
 * Gathers the parts of an application and turns them into an App. The setters only store into
 * BuilderData and return the builder for chaining; build() moves those parts into a new AppInner,
 * ties the queue's wake to the backend and then sets up the plug-ins. The setup hook is handed on
 * here, not run.
 */
#include "framework/app.h"
#include "framework/app_inner.h"

namespace ferlix::fw {

struct BuilderData {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::function<Result<>(const App&)> setup;
    std::unique_ptr<Backend> backend;
    // Held by address, not owned: a clock passed to clock() must outlive its users.
    Clock* clock { &real_clock() };
    std::optional<std::filesystem::path> resource_dir;
};

Builder::Builder()
    : m_data(std::make_unique<BuilderData>())
{
}

Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_data->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(std::function<Result<>(const App&)> hook)
{
    m_data->setup = std::move(hook);
    return *this;
}

Builder& Builder::backend(std::unique_ptr<Backend> backend)
{
    m_data->backend = std::move(backend);
    return *this;
}

Builder& Builder::clock(Clock& clock)
{
    m_data->clock = &clock;
    return *this;
}

Builder& Builder::resource_dir(std::filesystem::path dir)
{
    m_data->resource_dir = std::move(dir);
    return *this;
}

Result<App> Builder::build(Context context)
{
    // build() moves the backend out, so a second build() on the same builder fails here too.
    if (!m_data->backend)
        return fail("no windowing backend was given");
    auto inner = std::make_shared<AppInner>();
    inner->context = std::move(context);
    inner->backend = std::move(m_data->backend);
    inner->main_thread = std::this_thread::get_id();
    inner->clock = m_data->clock;
    inner->resource_dir = std::move(m_data->resource_dir);
    inner->setup = std::move(m_data->setup);
    inner->queue.set_wake([backend = inner->backend.get()] { backend->wake(); });

    App app(inner);
    // Plug-ins are set up in registration order; each is visible to the
    // next (a plug-in may register managed state the following ones use).
    for (auto& plugin : m_data->plugins) {
        // Taken before the move, which leaves `plugin` null. The first failing setup ends the
        // build, and later plug-ins are not set up.
        auto* raw = plugin.get();
        inner->plugins.push_back(std::move(plugin));
        if (auto result = raw->setup(app); !result)
            return fail(result.error());
    }
    m_data->plugins.clear();
    return app;
}

} // namespace ferlix::fw
