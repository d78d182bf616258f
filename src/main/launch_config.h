#pragma once
// The launch settings of an installation (launch.json): where the Host
// listens, the seed recipe and where updates come from. Loaded once at set-up
// and never changed afterwards; without a file the built-in defaults apply.

#include "base/error.h"
#include "main/json_reader.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::shell {

inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
inline constexpr uint16_t DEFAULT_PORT = 41739;
inline constexpr std::string_view DEFAULT_SEED_RECIPE = "full";
inline constexpr std::string_view DEFAULT_CHANNEL = "stable";

struct UpdatesConfig {
    // Template with "{{channel}}"; none means no update checks at all.
    std::optional<std::string> endpoint;
    // DEFAULT_CHANNEL when a present `updates` value leaves it out, empty
    // when `updates` itself is absent.
    std::string channel;

    bool operator==(const UpdatesConfig&) const = default;
};

struct LaunchConfig {
    std::string host;
    uint16_t port = 0;
    std::string seed_recipe;
    UpdatesConfig updates;
    std::vector<std::string> legacy_agents;

    bool operator==(const LaunchConfig&) const = default;
};

// The record used when no launch.json exists.
LaunchConfig default_launch_config();

// An independent copy, for the threads that outlive the caller's record.
LaunchConfig clone_launch_config(const LaunchConfig& config);

// Parses one launch.json text: an object with the keys host, port,
// seedRecipe, updates, legacyAgents, or an array of those values by
// position. Errors name what was expected and give line and column.
Result<LaunchConfig> parse_launch_config(std::string_view json_text);

// Looks for "resources/launch.json", then "launch.json", under each base
// directory in order; the first regular file wins (links followed, entries
// that cannot be examined passed over). No file gives the defaults; a file
// that cannot be read as UTF-8 or does not parse gives an error, and no later
// candidate is tried. Reads the file system only.
Result<LaunchConfig> load_launch_config(const std::vector<std::filesystem::path>& base_dirs);

// Reads one UpdatesConfig value: an object with the optional keys endpoint
// (string or null) and channel, or an array [endpoint, channel] of up to two
// elements; absent parts take their defaults. The launch-settings reader
// hands it the events of its `updates` member.
class UpdatesConfigReader final : public JsonValueReader {
public:
    explicit UpdatesConfigReader(UpdatesConfig& out);
    Result<bool> feed(const JsonEvent& event) override;

private:
    enum class Form { Start, Object, Array };

    UpdatesConfig& m_out;
    Form m_form = Form::Start;
    std::unique_ptr<JsonValueReader> m_member;
    size_t m_elements = 0;
    bool m_has_endpoint = false;
    bool m_has_channel = false;
};

// Reads a JSON text whose top-level value is one UpdatesConfig.
Result<UpdatesConfig> read_updates_config(std::string_view json_text);

} // namespace ferlix::shell
