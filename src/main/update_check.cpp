#include "main/update_check.h"

#include "base/json_text.h"
#include "base/url.h"
#include "host/logs.h"
#include "host/qel_home.h"
#include "main/app_state.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_list.h"
#include "plugins/updater/updater.h"

namespace ferlix::shell {

std::string windows_system_policy_file(const std::optional<std::string>& program_data)
{
    return platform::windows_join(program_data.value_or("C:\\ProgramData"), "Ferlix\\policy.json");
}

std::filesystem::path default_system_policy_file()
{
#if defined(_WIN32)
    return windows_system_policy_file(platform::env_var("ProgramData"));
#else
    return std::filesystem::path(LINUX_SYSTEM_POLICY_FILE);
#endif
}

// The order is the precedence. find_policy_file stops at the first existing file, so later ones
// are neither merged in nor tried when that file turns out to be unreadable.
std::vector<std::filesystem::path> policy_file_candidates(const std::filesystem::path& system_policy_file)
{
    std::vector<std::filesystem::path> candidates;
    if (auto from_env = platform::env_var("FERLIX_POLICY_FILE"))
        candidates.emplace_back(*from_env);
    candidates.push_back(system_policy_file);
    if (auto home = host::qel_home())
        candidates.push_back(*home / ".ferlix/policy.json");
    return candidates;
}

std::optional<std::filesystem::path> find_policy_file(const std::vector<std::filesystem::path>& candidates)
{
    for (const auto& candidate : candidates) {
        if (platform::is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

ChannelAndPin channel_from_policy(const Result<std::string>& policy_text, std::string_view launch_channel)
{
    const ChannelAndPin off { std::string(CHANNEL_OFF), std::nullopt };
    if (!policy_text)
        return off;
    auto document = parse_json_text(*policy_text);
    if (!document)
        return off;
    const auto& value = *document;

    ChannelAndPin decided { std::string(launch_channel), std::nullopt };
    if (!value.is_object())
        return decided;
    const auto updates = value.find("updates");
    if (updates == value.end() || !updates->is_object())
        return decided;
    if (const auto channel = updates->find("channel"); channel != updates->end() && channel->is_string())
        decided.channel = channel->get<std::string>();
    if (const auto pin = updates->find("pinnedVersion"); pin != updates->end() && pin->is_string())
        decided.pin = pin->get<std::string>();
    return decided;
}

ChannelAndPin decide_channel(const std::optional<std::filesystem::path>& policy_file, std::string_view launch_channel)
{
    // Having no policy file differs from having an unreadable one: the launch channel stays in
    // force, without a pin.
    if (!policy_file)
        return { std::string(launch_channel), std::nullopt };
    return channel_from_policy(platform::read_text_file(*policy_file), launch_channel);
}

std::string replace_channel(std::string_view endpoint_template, std::string_view channel)
{
    std::string out;
    // For "a/{{channel}}/b" and "beta" the first round appends "a/" and "beta"; the second finds
    // no placeholder, and substr up to npos appends the rest, "/b". Inserted text is not searched
    // again, so a channel that itself holds the placeholder cannot make this loop endless.
    for (;;) {
        const auto at = endpoint_template.find(CHANNEL_PLACEHOLDER);
        out += endpoint_template.substr(0, at);
        if (at == std::string_view::npos)
            return out;
        out += channel;
        endpoint_template.remove_prefix(at + CHANNEL_PLACEHOLDER.size());
    }
}

std::string update_item_title(std::string_view version)
{
    return "安装更新 " + std::string(version) + "（会重启Ferlix）";
}

namespace {

void offer_update(AppState& state, std::shared_ptr<const plugins::UpdateRecord> record)
{
    // The item requests wait for the main thread while the lock is held; the
    // main thread never takes this lock after set-up.
    state.update_item.with([&](std::shared_ptr<fw::MenuItem>& item) {
        if (!item)
            return;
        (void)item->set_text(update_item_title(record->version));
        (void)item->set_enabled(true);
    });
    state.pending_update.store(std::move(record));
}

} // namespace

void run_update_cycle(const fw::App& app, const UpdateCheckOptions& options)
{
    auto state = app_state(app);
    // The policy is looked up and read again in each cycle, so an edit takes effect at the next
    // check without a restart.
    const auto decided = decide_channel(
        find_policy_file(policy_file_candidates(options.system_policy_file)), state->launch.updates.channel);
    // The match is exact and case-sensitive; any other text is used as a channel name.
    if (decided.channel == CHANNEL_OFF)
        return;
    if (!state->launch.updates.endpoint)
        return;
    auto url = Url::parse(replace_channel(*state->launch.updates.endpoint, decided.channel));
    if (!url)
        return;

    auto log = [&](std::string_view text) {
        host::append_desktop_log(app.dirs(), std::string(UPDATE_CHECK_LOG_PREFIX) + std::string(text));
    };
    auto updater = app.state().try_get<plugins::Updater>();
    if (!updater) {
        log("the updater plug-in is not registered");
        return;
    }
    auto endpoint = updater->for_endpoint(*url);
    if (!endpoint) {
        log(endpoint.error().message());
        return;
    }
    auto checked = endpoint->check();
    if (!checked) {
        log(checked.error().message());
        return;
    }
    // A successful check may still hold no record, which means there is nothing to offer.
    if (!*checked)
        return;
    // Compared as text: a pin is a release name, not a version range.
    if (decided.pin && *decided.pin != (*checked)->version)
        return;
    offer_update(*state, std::make_shared<const plugins::UpdateRecord>(std::move(**checked)));
}

void update_check_loop(const fw::App& app)
{
    update_check_loop(app, UpdateCheckOptions {});
}

void update_check_loop(const fw::App& app, const UpdateCheckOptions& options)
{
    auto& clock = app.clock();
    clock.sleep_for(UPDATE_FIRST_DELAY);
    for (;;) {
        // A cycle reports nothing back, so a failed one is simply followed by the next after the
        // interval of 21600 seconds, six hours.
        run_update_cycle(app, options);
        clock.sleep_for(UPDATE_INTERVAL);
    }
}

} // namespace ferlix::shell
