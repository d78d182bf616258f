#pragma once
// Launch at login for the current user. The plug-in records, at set-up, the
// product name, the running executable's path and the launch arguments, and
// registers an AutostartManager in managed state; the build fails when the
// executable's path cannot be determined. It writes nothing until asked.

#include "base/error.h"
#include "framework/app.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ferlix::plugins {

// What a launch at login starts.
struct AutostartEntry {
    std::string app_name;
    std::filesystem::path executable;
    std::vector<std::string> args;
};

// Any thread. Every error carries a readable text.
class AutostartManager {
public:
    virtual ~AutostartManager() = default;
    virtual Result<> enable() = 0;
    // A missing entry counts as success.
    virtual Result<> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

// This platform's manager for `entry`.
std::shared_ptr<AutostartManager> make_autostart_manager(AutostartEntry entry);

class Autostart final : public fw::Plugin {
public:
    explicit Autostart(std::vector<std::string> args);

    std::string_view name() const override { return "autostart"; }
    Result<> setup(const fw::App& app) override;

private:
    std::vector<std::string> m_args;
};

} // namespace ferlix::plugins
