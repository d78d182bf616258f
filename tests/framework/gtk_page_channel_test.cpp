// The native side of the page channel's size bound, on JavaScript values of a
// context of our own: a message is measured before anything is copied out of
// it, and an oversized one keeps just enough to address its refusal.

#include "framework/commands.h"
#include "framework/gtk/page_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ferlix::fw::gtk {
namespace {

using nlohmann::json;

class ReadMessage : public ::testing::Test {
protected:
    // The message the script `source` evaluates to.
    GObjectPtr<JSCValue> message(const std::string& source)
    {
        auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context(), source.c_str(), -1));
        EXPECT_EQ(jsc_context_get_exception(context()), nullptr) << source;
        return value;
    }

    // One for the program, never released: a virtual machine's destructor
    // calls a libstdc++ function that the sanitized test binary interposes,
    // and UBSan misreads WebKit's objects in it.
    static JSCContext* context()
    {
        static JSCContext* const shared = jsc_context_new();
        return shared;
    }
};

TEST_F(ReadMessage, AMessageOfTheChannelsScriptReadsBackWhole)
{
    const auto read = read_message(
        message(R"js(({ call: '{"callback":1,"key":"k"}\u0000字', url: "http://127.0.0.1:1/" }))js").get());
    ASSERT_TRUE(read);
    using namespace std::string_literals;
    EXPECT_EQ(read->call, "{\"callback\":1,\"key\":\"k\"}\0字"s);
    EXPECT_EQ(read->document_url, "http://127.0.0.1:1/");
    EXPECT_FALSE(read->oversized);
}

TEST_F(ReadMessage, WhatTheChannelsScriptNeverSendsIsNoMessage)
{
    for (const auto* source : { "42", "'text'", "({ url: 'u' })", "({ call: 'c' })", "({ call: 1, url: 'u' })",
             "({ call: 'c', url: null })", "({ call: new String('c'), url: 'u' })" })
        EXPECT_FALSE(read_message(message(source).get())) << source;
    EXPECT_FALSE(read_message(nullptr));
}

TEST_F(ReadMessage, ACallOrURLOverTheLimitIsMarkedWithOnlyItsStart)
{
    const auto limit = std::to_string(MAX_CALL_BYTES);
    // The first 32 characters.
    const std::string start = "{\"callback\":5," + std::string(18, 'x');
    struct Case {
        std::string source;
        bool oversized;
        std::string call_start;
    };
    const std::vector<Case> cases {
        { "({ call: 'x'.repeat(" + limit + "), url: 'u' })", false, "" },
        { "({ call: '{\"callback\":5,' + 'x'.repeat(" + limit + "), url: 'u' })", true, start },
        { "({ call: '{\"callback\":6}', url: 'http://127.0.0.1:1/?' + 'q'.repeat(" + limit + ") })", true,
            "{\"callback\":6}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const auto read = read_message(message(c.source).get());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->oversized, c.oversized);
        if (!c.oversized) {
            EXPECT_EQ(read->call.size(), MAX_CALL_BYTES);
            continue;
        }
        EXPECT_EQ(read->call, c.call_start);
        EXPECT_TRUE(read->document_url.empty());
    }
    const auto refused = json::parse(oversized_call_answer(start));
    EXPECT_EQ(refused, (json { { "callback", 5 }, { "ok", false }, { "error", call_too_large_text() } }));
}

} // namespace
} // namespace ferlix::fw::gtk
