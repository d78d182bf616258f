#pragma once
// Launch at login as an XDG autostart entry: "<app name>.desktop" in the
// "autostart" directory of $XDG_CONFIG_HOME (else ~/.config). Hidden=true or
// X-GNOME-Autostart-enabled=false, which desktop settings write to switch an
// entry off, make it count as disabled.

#include "plugins/autostart/autostart.h"

#include <mutex>
#include <optional>

namespace ferlix::plugins {

class XdgAutostart final : public AutostartManager {
public:
    // `config_home` replaces the one found in the environment at each call.
    explicit XdgAutostart(AutostartEntry entry, std::optional<std::filesystem::path> config_home = std::nullopt);

    // Writes the entry anew (a whole file put in place by rename).
    Result<> enable() override;
    Result<> disable() override;
    // False when the file is missing, is no valid entry starting this
    // executable, or is switched off.
    Result<bool> is_enabled() override;

    Result<std::filesystem::path> entry_path() const;
    // The file's content for this entry.
    Result<std::string> entry_text() const;

private:
    AutostartEntry m_entry;
    std::optional<std::filesystem::path> m_config_home;
    std::mutex m_mutex;
};

} // namespace ferlix::plugins
