#pragma once
// The launch-at-login rules of the product's own platform, kept free of
// system calls so they are tested everywhere: a string value in the current
// user's Run key holding the quoted executable path and the arguments, and a
// 12-byte approval marker beside it that the desktop's start-up settings
// rewrite to switch the entry off. The Win32 layer implements the registry.

#include "base/error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::plugins::win {

// Under HKEY_CURRENT_USER.
inline constexpr std::string_view RUN_KEY = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view APPROVAL_KEY
    = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";

// Approved: the first byte 2, the other eleven 0.
inline constexpr std::array<std::uint8_t, 12> APPROVAL_MARKER { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// The Run value's data: the executable path in double quotes, then each
// argument after a single space.
std::string run_value_data(std::string_view executable, std::span<const std::string> args);

// Whether an approval marker lets the entry run: yes when there is none
// (missing, or its key cannot be opened), when it is shorter than 8 bytes,
// or when its last 8 bytes are all zero.
bool approval_allows(std::optional<std::span<const std::uint8_t>> marker);

// The whole is-enabled rule once the Run value has been looked at.
enum class RunValue { Missing, String, NotString };
bool enabled_from(RunValue value, std::optional<std::span<const std::uint8_t>> marker);

// A registry failure as the Win32 layer reports it; `not_found` when the key
// or value does not exist.
struct RegistryError {
    bool not_found { false };
    Error error;
};
template<class T = void> using RegistryResult = std::expected<T, RegistryError>;

// String covers both plain and expandable strings.
enum class RegistryType { String, Binary, Other };
struct RegistryValue {
    RegistryType type { RegistryType::Other };
    std::vector<std::uint8_t> data;
};

class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    virtual RegistryResult<> set_string(std::string_view name, std::string_view data) = 0;
    virtual RegistryResult<> set_binary(std::string_view name, std::span<const std::uint8_t> data) = 0;
    virtual RegistryResult<> delete_value(std::string_view name) = 0;
    virtual RegistryResult<RegistryValue> query(std::string_view name) = 0;
};

enum class KeyAccess { Read, SetValue };

// The current user's hive.
class Registry {
public:
    virtual ~Registry() = default;
    // Opens an existing key; never creates one.
    virtual RegistryResult<std::unique_ptr<RegistryKey>> open(std::string_view path, KeyAccess access) = 0;
};

// Writes the Run value, then the approval marker; a marker key that cannot be
// opened is skipped and enable still succeeds.
Result<> enable(Registry& registry, std::string_view name, std::string_view data);
// Deletes the Run value; a missing key or value is success. The marker stays.
Result<> disable(Registry& registry, std::string_view name);
// An error when the Run key cannot be opened for reading; else enabled_from.
Result<bool> is_enabled(Registry& registry, std::string_view name);

} // namespace ferlix::plugins::win
