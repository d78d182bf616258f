#pragma once
// The periodic update check: UPDATE_FIRST_DELAY after set-up, then
// UPDATE_INTERVAL after the end of each cycle, for the life of the process.
// Each cycle decides channel and pin from the optional policy file and the
// launch settings, asks the updater, and offers an accepted update in the
// tray and in `pending_update`.

#include "framework/app.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::shell {

inline constexpr std::chrono::seconds UPDATE_FIRST_DELAY { 90 };
inline constexpr std::chrono::seconds UPDATE_INTERVAL { 21600 };
inline constexpr std::string_view CHANNEL_PLACEHOLDER = "{{channel}}";
inline constexpr std::string_view CHANNEL_OFF = "off";
inline constexpr std::string_view UPDATE_CHECK_LOG_PREFIX = "update check: ";

// The system-wide policy file of a Linux machine, where Windows has
// ProgramData's "Ferlix\policy.json".
inline constexpr std::string_view LINUX_SYSTEM_POLICY_FILE = "/etc/ferlix/policy.json";

// The Windows rule: `ProgramData` (else "C:\ProgramData") joined with
// "Ferlix\policy.json".
std::string windows_system_policy_file(const std::optional<std::string>& program_data);

// This platform's system-wide candidate.
std::filesystem::path default_system_policy_file();

struct UpdateCheckOptions {
    std::filesystem::path system_policy_file { default_system_policy_file() };
};

// FERLIX_POLICY_FILE (when set and valid Unicode), the system-wide file,
// then the qel home's ".ferlix/policy.json" (when the qel home is known).
std::vector<std::filesystem::path> policy_file_candidates(const std::filesystem::path& system_policy_file);

// The first candidate that is a regular file (links followed).
std::optional<std::filesystem::path> find_policy_file(const std::vector<std::filesystem::path>& candidates);

struct ChannelAndPin {
    std::string channel;
    std::optional<std::string> pin;

    bool operator==(const ChannelAndPin&) const = default;
};

// The policy text (or the failure to read it) against the launch settings'
// channel: unreadable or not exactly one JSON value gives "off".
ChannelAndPin channel_from_policy(const Result<std::string>& policy_text, std::string_view launch_channel);

// Reads the policy file, if any, afresh.
ChannelAndPin decide_channel(const std::optional<std::filesystem::path>& policy_file, std::string_view launch_channel);

// Every "{{channel}}" replaced, left to right, without escaping.
std::string replace_channel(std::string_view endpoint_template, std::string_view channel);

// "安装更新 {version}（会重启Ferlix）"
std::string update_item_title(std::string_view version);

// The task's body on the async run time; never returns.
[[noreturn]] void update_check_loop(const fw::App& app);
[[noreturn]] void update_check_loop(const fw::App& app, const UpdateCheckOptions& options);

// One check cycle.
void run_update_cycle(const fw::App& app, const UpdateCheckOptions& options = {});

} // namespace ferlix::shell
