// The JSON layer of the launch settings against JSONTestSuite's parsing
// texts: y_ must be accepted, n_ rejected; i_ are the implementation's call,
// and the calls made here are spelled out below. The document reader of the
// other JSON files (runtime.json, the update server's answer) must make the
// same calls.

#include "support/temp_dir.h"

#include "base/json_string.h"
#include "base/json_text.h"
#include "main/json_reader.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace ferlix::shell {
namespace {

namespace fs = std::filesystem;

struct SuiteFile {
    std::string name;
    std::string text;
};

// The suite's files whose names begin with `prefix`, in name order; empty
// (and the test skipped) when this clone has no conformance data.
std::vector<SuiteFile> suite_files(std::string_view prefix)
{
    std::vector<SuiteFile> files;
    const auto data = ferlix::test::testdata_dir();
    if (data.empty())
        return files;
    for (const auto& entry : fs::directory_iterator(data / "JSONTestSuite" / "test_parsing")) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".json"))
            files.push_back({ name, ferlix::test::read_file(entry.path()) });
    }
    std::ranges::sort(files, {}, &SuiteFile::name);
    return files;
}

#define SKIP_WITHOUT_SUITE(files)                                                                                      \
    if ((files).empty())                                                                                               \
    GTEST_SKIP() << "no JSONTestSuite: ../shared/testdata/JSONTestSuite/test_parsing is missing"

// Checks that events arrive well nested: every end matches its start, keys
// only directly inside objects, one value per key.
class NestingCheck final : public JsonSink {
public:
    Result<void> on_event(const JsonEvent& event) override
    {
        const bool in_object = !m_open.empty() && m_open.back() == JsonEventKind::ObjectStart;
        if (event.kind == JsonEventKind::Key) {
            if (!in_object || m_after_key)
                return fail("key outside an object");
            m_after_key = true;
            return {};
        }
        if (event.kind == JsonEventKind::ObjectEnd || event.kind == JsonEventKind::ArrayEnd) {
            const auto start
                = event.kind == JsonEventKind::ObjectEnd ? JsonEventKind::ObjectStart : JsonEventKind::ArrayStart;
            if (m_open.empty() || m_open.back() != start || m_after_key)
                return fail("unbalanced end");
            m_open.pop_back();
            return {};
        }
        if (in_object && !m_after_key)
            return fail("object value without a key");
        m_after_key = false;
        if (event.kind == JsonEventKind::ObjectStart || event.kind == JsonEventKind::ArrayStart)
            m_open.push_back(event.kind);
        return {};
    }

    bool balanced() const { return m_open.empty(); }

private:
    std::vector<JsonEventKind> m_open;
    bool m_after_key = false;
};

TEST(JsonSuite, AcceptsEveryYesText)
{
    const auto files = suite_files("y_");
    SKIP_WITHOUT_SUITE(files);
    for (const auto& file : files) {
        NestingCheck events;
        auto read = read_json(file.text, events);
        EXPECT_TRUE(read) << file.name << ": " << read.error().message();
        EXPECT_TRUE(events.balanced()) << file.name;
        JsonSkipReader skip;
        EXPECT_TRUE(read_json_value(file.text, skip)) << file.name;
    }
}

TEST(JsonSuite, RejectsEveryNoText)
{
    const auto files = suite_files("n_");
    SKIP_WITHOUT_SUITE(files);
    for (const auto& file : files) {
        NestingCheck events;
        auto read = read_json(file.text, events);
        ASSERT_FALSE(read) << file.name;
        EXPECT_NE(read.error().message().find(" at line "), std::string::npos) << read.error().message();
        // The texts quote no raw input, which need not be UTF-8.
        EXPECT_TRUE(is_valid_utf8(read.error().message())) << file.name;
    }
}

TEST(JsonSuite, ImplementationDefinedTextsFollowOurCalls)
{
    // Accepted: numbers beyond the range of a double's precision or of 64-bit
    // integers (read as the nearest double, an underflow as 0), and 500 open
    // arrays. Rejected: everything else here: numbers that overflow to
    // infinity, unpaired surrogate escapes and bytes that are not UTF-8 (no
    // UTF-8 text can hold them), UTF-16 texts and a byte order mark.
    const std::set<std::string> accepted = {
        "i_number_double_huge_neg_exp.json",
        "i_number_real_underflow.json",
        "i_number_too_big_neg_int.json",
        "i_number_too_big_pos_int.json",
        "i_number_very_big_negative_int.json",
        "i_structure_500_nested_arrays.json",
    };
    const auto files = suite_files("i_");
    SKIP_WITHOUT_SUITE(files);
    for (const auto& file : files) {
        NestingCheck events;
        auto read = read_json(file.text, events);
        EXPECT_EQ(read.has_value(), accepted.contains(file.name))
            << file.name << ": " << (read ? "accepted" : read.error().message());
        if (!read) {
            EXPECT_TRUE(is_valid_utf8(read.error().message())) << file.name;
        }
    }
}

TEST(JsonSuite, TheDocumentReaderAgreesOnEveryText)
{
    const auto files = suite_files("");
    SKIP_WITHOUT_SUITE(files);
    for (const auto& file : files) {
        NestingCheck events;
        const bool streamed = read_json(file.text, events).has_value();
        auto document = parse_json_text(file.text);
        EXPECT_EQ(document.has_value(), streamed)
            << file.name << ": " << (document ? "accepted" : document.error().message());
    }
}

} // namespace
} // namespace ferlix::shell
