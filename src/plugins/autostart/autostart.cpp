/*
 * Gathers what a launch at login has to start and registers a manager for it in the app's state
 * during set-up.
 */
#include "plugins/autostart/autostart.h"

namespace ferlix::plugins {

Autostart::Autostart(std::vector<std::string> args)
    : m_args(std::move(args))
{
}

Result<> Autostart::setup(const fw::App& app)
{
    auto executable = app.dirs().executable;
    if (!executable)
        return fail(executable.error().with_prefix("launch at login: cannot determine the executable's path: "));
    AutostartEntry entry {
        .app_name = app.context().config.product_name,
        .executable = std::move(*executable),
        .args = m_args,
    };
    // A false result is taken to mean that a manager is already there, and fails the set-up.
    if (!app.state().manage<AutostartManager>(make_autostart_manager(std::move(entry))))
        return fail("launch at login: a manager is registered already");
    return {};
}

} // namespace ferlix::plugins
