/*
 * Checks that a detached thread gets the stack size asked for, and that a failed start is reported
 * as an error.
 */
#include "platform/thread.h"

#include <future>
#include <gtest/gtest.h>
#include <pthread.h>

namespace ferlix::platform {
namespace {

TEST(Thread, DetachedThreadRunsWithTheAskedStack)
{
    std::promise<std::size_t> stack;
    auto result = stack.get_future();
    // The promise is captured by reference, which works because the get below blocks until the
    // thread has set it.
    ASSERT_TRUE(spawn_detached_thread(DEFAULT_THREAD_STACK, [&stack] {
        pthread_attr_t attributes;
        std::size_t size = 0;
        ::pthread_getattr_np(::pthread_self(), &attributes);
        ::pthread_attr_getstacksize(&attributes, &size);
        ::pthread_attr_destroy(&attributes);
        stack.set_value(size);
    }));
    EXPECT_EQ(result.get(), DEFAULT_THREAD_STACK);
}

TEST(Thread, AnImpossibleStackIsAnError)
{
    bool ran = false;
    // One byte is below the smallest stack the system accepts, so no thread starts and the body
    // must not run.
    auto result = spawn_detached_thread(1, [&ran] { ran = true; });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("(os error"), std::string::npos);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace ferlix::platform
