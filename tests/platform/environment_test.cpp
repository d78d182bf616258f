/*
 * Checks that env_var gives a value only if it is set and valid UTF-8, while env_var_raw returns
 * the bytes unchanged.
 */
#include "test_env.h"

#include "platform/environment.h"

#include <gtest/gtest.h>

namespace ferlix::platform {
namespace {

TEST(Environment, UnicodeRule)
{
    test::ScopedEnv env;
    env.set("FERLIX_TEST_TEXT", "数据")
        .set("FERLIX_TEST_EMPTY", "")
        .set("FERLIX_TEST_BYTES", "a\xff")
        .unset("FERLIX_TEST_UNSET");
    EXPECT_EQ(env_var("FERLIX_TEST_TEXT"), "数据");
    // Set but empty gives "", which stays distinct from the nullopt of an unset name.
    EXPECT_EQ(env_var("FERLIX_TEST_EMPTY"), "");
    EXPECT_EQ(env_var("FERLIX_TEST_BYTES"), std::nullopt);
    EXPECT_EQ(env_var_raw("FERLIX_TEST_BYTES"), "a\xff");
    EXPECT_EQ(env_var("FERLIX_TEST_UNSET"), std::nullopt);
}

} // namespace
} // namespace ferlix::platform
