/*
 * Keeps a launch-at-login entry as two registry values of the same name, one under RUN_KEY and one
 * under APPROVAL_KEY. enable writes the first and then the second, disable deletes only the first,
 * and is_enabled reads both and hands them to enabled_from for the verdict. Registry failures that
 * are reported carry the step as a prefix.
 */
#include "plugins/autostart/windows_rules.h"

#include <algorithm>

namespace ferlix::plugins::win {

namespace {

std::unexpected<Error> step_failed(std::string_view what, const RegistryError& error)
{
    return fail(error.error.with_prefix(std::string(what) + ": "));
}

} // namespace

std::string run_value_data(std::string_view executable, std::span<const std::string> args)
{
    std::string data = "\"" + std::string(executable) + "\"";
    for (const auto& arg : args)
        data += " " + arg;
    return data;
}

bool approval_allows(std::optional<std::span<const std::uint8_t>> marker)
{
    if (!marker || marker->size() < 8)
        return true;
    // For a 12-byte marker these are bytes 4 to 11, so the leading 2 of APPROVAL_MARKER plays no
    // part; 3, 0, 0, 0 followed by eight bytes that are not all zero switches the entry off.
    const auto tail = marker->last(8);
    return std::all_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte == 0; });
}

bool enabled_from(RunValue value, std::optional<std::span<const std::uint8_t>> marker)
{
    return value == RunValue::String && approval_allows(marker);
}

Result<> enable(Registry& registry, std::string_view name, std::string_view data)
{
    auto run = registry.open(RUN_KEY, KeyAccess::SetValue);
    if (!run)
        return step_failed("cannot open the Run key", run.error());
    if (auto set = (*run)->set_string(name, data); !set)
        return step_failed("cannot write the Run value", set.error());

    auto approval = registry.open(APPROVAL_KEY, KeyAccess::SetValue);
    if (!approval)
        return {};
    // Overwrites a marker that had switched the entry off, as is_enabled would otherwise still say
    // false. The Run value is already written here and stays when this fails.
    if (auto set = (*approval)->set_binary(name, APPROVAL_MARKER); !set)
        return step_failed("cannot write the approval marker", set.error());
    return {};
}

Result<> disable(Registry& registry, std::string_view name)
{
    auto run = registry.open(RUN_KEY, KeyAccess::SetValue);
    if (!run)
        return run.error().not_found ? Result<> {} : step_failed("cannot open the Run key", run.error());
    if (auto deleted = (*run)->delete_value(name); !deleted && !deleted.error().not_found)
        return step_failed("cannot delete the Run value", deleted.error());
    return {};
}

Result<bool> is_enabled(Registry& registry, std::string_view name)
{
    auto run = registry.open(RUN_KEY, KeyAccess::Read);
    if (!run)
        return step_failed("cannot open the Run key", run.error());
    auto value = (*run)->query(name);
    if (!value) {
        if (!value.error().not_found)
            return step_failed("cannot read the Run value", value.error());
        return false;
    }
    const RunValue kind = value->type == RegistryType::String ? RunValue::String : RunValue::NotString;

    std::optional<std::vector<std::uint8_t>> marker;
    if (auto approval = registry.open(APPROVAL_KEY, KeyAccess::Read)) {
        if (auto bytes = (*approval)->query(name))
            marker = std::move(bytes->data);
    }
    // A marker that could not be opened or read counts as none, so it cannot turn the entry off.
    if (!marker)
        return enabled_from(kind, std::nullopt);
    return enabled_from(kind, std::span<const std::uint8_t>(*marker));
}

} // namespace ferlix::plugins::win
