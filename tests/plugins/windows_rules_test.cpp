/*
 * Tests the launch-at-login rules for Windows without touching a real registry. The pure rules
 * come first: how the command line is built and how a Run value and an approval marker together
 * decide whether the entry is on. After that, enabling, disabling and querying run against an
 * in-memory registry whose keys are plain maps, so a test can look at or change what was stored.
 * Opening a key yields a handle that works on those maps, and switches in the registry make single
 * steps fail. Errors tell "not there" from other failures, because the two lead to different
 * results.
 */
#include "plugins/autostart/windows_rules.h"

#include <gtest/gtest.h>
#include <map>

namespace ferlix::plugins::win {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The program is quoted even when its path has no blanks, while arguments are joined as they are.
// Without arguments there is no trailing blank.
TEST(WindowsRules, RunValueDataQuotesThePathAndJoinsTheArguments)
{
    const std::vector<std::string> hidden { "--hidden" };
    const std::vector<std::string> two { "--hidden", "--x" };
    EXPECT_EQ(run_value_data(R"(C:\Program Files\Ferlix\Ferlix.exe)", hidden),
        R"("C:\Program Files\Ferlix\Ferlix.exe" --hidden)");
    EXPECT_EQ(run_value_data(R"(C:\F.exe)", two), R"("C:\F.exe" --hidden --x)");
    EXPECT_EQ(run_value_data(R"(C:\F.exe)", {}), R"("C:\F.exe")");
}

TEST(WindowsRules, ApprovalMarkerIsTwoThenElevenZeros)
{
    // Twelve bytes in all. The last eight are zero, which is what the next test expects to read as
    // switched on.
    EXPECT_EQ(Bytes(APPROVAL_MARKER.begin(), APPROVAL_MARKER.end()), (Bytes { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

// The value must be a string, or nothing else counts. After that only the marker's last 8 bytes
// matter: if one of them is set, the entry is off. With 12 bytes these are indexes 4 to 11, so a 1
// at index 4 means off and a 9 at index 3 does not. A marker shorter than 8 bytes does not switch
// the entry off.
TEST(WindowsRules, IsEnabledFromValueAndMarker)
{
    struct Case {
        const char* name;
        RunValue value;
        // No marker and a marker of zero bytes are different inputs, though both are expected to
        // leave the entry on.
        std::optional<Bytes> marker;
        bool enabled;
    };
    const std::vector<Case> cases {
        { "no value", RunValue::Missing, std::nullopt, false },
        { "no value, approved", RunValue::Missing, Bytes { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, false },
        { "not a string", RunValue::NotString, std::nullopt, false },
        { "string without marker", RunValue::String, std::nullopt, true },
        { "approved marker", RunValue::String, Bytes { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, true },
        { "switched off with a time", RunValue::String, Bytes { 3, 0, 0, 0, 0x10, 0x20, 0, 0, 0, 0, 0xd9, 0x01 },
            false },
        { "last byte set", RunValue::String, Bytes { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }, false },
        { "first of the last 8 set", RunValue::String, Bytes { 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 }, false },
        { "set just before the last 8", RunValue::String, Bytes { 2, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0 }, true },
        { "7 bytes, all set", RunValue::String, Bytes { 1, 1, 1, 1, 1, 1, 1 }, true },
        { "8 bytes, zero", RunValue::String, Bytes(8, 0), true },
        { "8 bytes, one set", RunValue::String, Bytes { 0, 0, 0, 0, 0, 0, 0, 3 }, false },
        { "empty marker", RunValue::String, Bytes {}, true },
    };
    for (const auto& c : cases) {
        // Stays empty when the case has no marker. Otherwise it only views the case's bytes, which
        // `cases` keeps alive during the call.
        std::optional<std::span<const std::uint8_t>> marker;
        if (c.marker)
            marker = std::span<const std::uint8_t>(*c.marker);
        EXPECT_EQ(enabled_from(c.value, marker), c.enabled) << c.name;
    }
}

// A hive in memory, with faults to inject at each step.
struct Faults {
    // Each switch denies one operation on one key and leaves the rest working. There is none for
    // opening the approval key; hive(false) leaves that key out instead.
    bool run_open { false };
    bool run_write { false };
    bool run_delete { false };
    bool run_query { false };
    bool approval_write { false };
};

class FakeRegistry final : public Registry {
public:
    // Key path, then value name, then value. The std::less<> on the outer map lets it be searched
    // with a string_view; the inner maps lack it, so names are turned into strings first.
    std::map<std::string, std::map<std::string, RegistryValue>, std::less<>> keys;
    Faults faults;

    // The requested access is ignored. The body follows below FakeKey, since it has to create one.
    RegistryResult<std::unique_ptr<RegistryKey>> open(std::string_view path, KeyAccess) override;
};

// An open key that stores nothing itself: it keeps the registry and a path, and each call works on
// the registry's map. Changes are therefore visible to the test at once, and the registry must
// outlive the key.
class FakeKey final : public RegistryKey {
public:
    FakeKey(FakeRegistry& registry, std::string path)
        : m_registry(registry)
        , m_path(std::move(path))
    {
    }

    RegistryResult<> set_string(std::string_view name, std::string_view data) override
    {
        if (m_path == RUN_KEY && m_registry.faults.run_write)
            return denied();
        // Keeps the text's bytes without a terminating zero, so tests can compare them directly
        // with what was passed in. An existing value is replaced, as in the real registry.
        values()[std::string(name)] = { RegistryType::String, Bytes(data.begin(), data.end()) };
        return {};
    }
    RegistryResult<> set_binary(std::string_view name, std::span<const std::uint8_t> data) override
    {
        if (m_path == APPROVAL_KEY && m_registry.faults.approval_write)
            return denied();
        values()[std::string(name)] = { RegistryType::Binary, Bytes(data.begin(), data.end()) };
        return {};
    }
    RegistryResult<> delete_value(std::string_view name) override
    {
        if (m_path == RUN_KEY && m_registry.faults.run_delete)
            return denied();
        // erase returns the number of values removed, so 0 means there was none. That is reported
        // as "missing" (true), which disable() turns into success.
        if (values().erase(std::string(name)) == 0)
            return std::unexpected(RegistryError { true, Error("The system cannot find the file specified.") });
        return {};
    }
    RegistryResult<RegistryValue> query(std::string_view name) override
    {
        // The fault comes before the lookup, so a denied query fails whether or not the value
        // exists.
        if (m_path == RUN_KEY && m_registry.faults.run_query)
            return denied();
        const auto it = values().find(std::string(name));
        if (it == values().end())
            return std::unexpected(RegistryError { true, Error("The system cannot find the file specified.") });
        return it->second;
    }

private:
    static std::unexpected<RegistryError> denied()
    {
        // The false marks this as something other than a missing key or value, so callers must
        // report it and not treat the entry as absent.
        return std::unexpected(RegistryError { false, Error("Access is denied.") });
    }
    // Looked up anew on each call. open() hands out keys only for paths that exist, so the search
    // succeeds as long as the test does not erase the key while it is open.
    std::map<std::string, RegistryValue>& values() { return m_registry.keys.find(m_path)->second; }

    FakeRegistry& m_registry;
    std::string m_path;
};

RegistryResult<std::unique_ptr<RegistryKey>> FakeRegistry::open(std::string_view path, KeyAccess)
{
    // Checked before existence, so a denied Run key is reported as denied even if it is also
    // absent.
    if (path == RUN_KEY && faults.run_open)
        return std::unexpected(RegistryError { false, Error("Access is denied.") });
    if (!keys.contains(path))
        return std::unexpected(RegistryError { true, Error("The system cannot find the file specified.") });
    return std::make_unique<FakeKey>(*this, std::string(path));
}

FakeRegistry hive(bool with_approval_key = true)
{
    FakeRegistry registry;
    // Naming the key with [] is enough to create it, empty.
    registry.keys[std::string(RUN_KEY)];
    if (with_approval_key)
        registry.keys[std::string(APPROVAL_KEY)];
    return registry;
}

constexpr std::string_view DATA = R"("C:\Program Files\Ferlix\Ferlix.exe" --hidden)";

TEST(WindowsRules, EnableWritesTheValueAndTheMarker)
{
    auto registry = hive();
    ASSERT_TRUE(enable(registry, "Ferlix", DATA));
    // [] would add an empty value if enable() had written none, so the checks of type and data
    // below are what prove the write.
    const auto& value = registry.keys[std::string(RUN_KEY)]["Ferlix"];
    EXPECT_EQ(value.type, RegistryType::String);
    EXPECT_EQ(std::string(value.data.begin(), value.data.end()), DATA);
    const auto& marker = registry.keys[std::string(APPROVAL_KEY)]["Ferlix"];
    EXPECT_EQ(marker.type, RegistryType::Binary);
    EXPECT_EQ(marker.data, Bytes(APPROVAL_MARKER.begin(), APPROVAL_MARKER.end()));
    // The answer is a result that holds a bool; comparing it with true fails for an error as well
    // as for false.
    EXPECT_EQ(is_enabled(registry, "Ferlix"), true);
}

// Each error text starts with the step that failed, followed by the system's own message. A
// missing approval key is no failure: enabling succeeds and the Run value must still be there.
TEST(WindowsRules, EnableStepFailures)
{
    struct Case {
        const char* name;
        Faults faults;
        bool approval_key;
        const char* error; // none: success
    };
    const std::vector<Case> cases {
        { "Run key cannot be opened", { .run_open = true }, true, "cannot open the Run key: Access is denied." },
        { "Run value cannot be written", { .run_write = true }, true, "cannot write the Run value: Access is denied." },
        { "approval key missing", {}, false, nullptr },
        { "marker cannot be written", { .approval_write = true }, true,
            "cannot write the approval marker: Access is denied." },
    };
    for (const auto& c : cases) {
        // A fresh registry for each case, so no value or fault carries over to the next.
        auto registry = hive(c.approval_key);
        registry.faults = c.faults;
        const auto result = enable(registry, "Ferlix", DATA);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
            EXPECT_TRUE(registry.keys[std::string(RUN_KEY)].contains("Ferlix")) << c.name;
        }
    }
}

TEST(WindowsRules, EnableRewritesAMarkerThatSwitchedTheEntryOff)
{
    auto registry = hive();
    ASSERT_TRUE(enable(registry, "Ferlix", DATA));
    // The set bytes from index 4 on switch the entry off while the Run value stays, so enable()
    // has to replace the marker and not just the value.
    registry.keys[std::string(APPROVAL_KEY)]["Ferlix"].data = { 3, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0xd9, 0x01 };
    EXPECT_EQ(is_enabled(registry, "Ferlix"), false);
    ASSERT_TRUE(enable(registry, "Ferlix", DATA));
    EXPECT_EQ(is_enabled(registry, "Ferlix"), true);
}

TEST(WindowsRules, DisableRemovesTheValueAndLeavesTheMarker)
{
    auto registry = hive();
    ASSERT_TRUE(enable(registry, "Ferlix", DATA));
    ASSERT_TRUE(disable(registry, "Ferlix"));
    EXPECT_FALSE(registry.keys[std::string(RUN_KEY)].contains("Ferlix"));
    EXPECT_TRUE(registry.keys[std::string(APPROVAL_KEY)].contains("Ferlix"));
    // The marker left behind still says approved, but without a Run value it does not count.
    EXPECT_EQ(is_enabled(registry, "Ferlix"), false);
    // Missing value, then missing key: still success.
    EXPECT_TRUE(disable(registry, "Ferlix"));
    registry.keys.erase(std::string(RUN_KEY));
    EXPECT_TRUE(disable(registry, "Ferlix"));
}

TEST(WindowsRules, DisableFailures)
{
    auto registry = hive();
    ASSERT_TRUE(enable(registry, "Ferlix", DATA));
    // Assigning a whole Faults value resets the switches that are not named, so each step below
    // has exactly one fault.
    registry.faults = { .run_delete = true };
    auto deleted = disable(registry, "Ferlix");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "cannot delete the Run value: Access is denied.");
    registry.faults = { .run_open = true };
    EXPECT_FALSE(disable(registry, "Ferlix").has_value());
}

TEST(WindowsRules, IsEnabledSteps)
{
    auto registry = hive(false);
    ASSERT_TRUE(enable(registry, "Ferlix", DATA));
    // No approval key at all: the marker counts as missing.
    EXPECT_EQ(is_enabled(registry, "Ferlix"), true);

    // A value of the wrong type is a plain "no", not an error.
    registry.keys[std::string(RUN_KEY)]["Ferlix"].type = RegistryType::Binary;
    EXPECT_EQ(is_enabled(registry, "Ferlix"), false);

    registry.faults = { .run_query = true };
    // Checks for an error, not for false: a query that was denied must not pass as "disabled".
    EXPECT_FALSE(is_enabled(registry, "Ferlix").has_value());
    registry.faults = { .run_open = true };
    auto opened = is_enabled(registry, "Ferlix");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "cannot open the Run key: Access is denied.");
}

} // namespace
} // namespace ferlix::plugins::win
