// The instance channel inside one process: separate opens of the lock file
// contend like separate processes, which lets a test play both sides.

// g++ 12 at -O2 and above takes the moved-from listener in a std::future's
// std::expected result for a live one (free-nonheap-object, a false alarm).
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

#include "foreign_listener.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include "plugins/single_instance/instance_channel.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlix::plugins {
namespace {

namespace fs = std::filesystem;

// Every options() of one test names the same directory and identifier, so all its claims meet at
// one lock and one socket, while the temporary directory keeps tests apart.
class InstanceChannelTest : public ::testing::Test {
protected:
    InstanceOptions options(std::optional<unsigned> uid = std::nullopt)
    {
        InstanceOptions options;
        options.directory = m_dir.path();
        options.identifier = "ai.ferlix.channel-test";
        // Both sides run as this user. Giving one side getuid() + 1 makes it take the other for a
        // stranger without needing root.
        options.expected_peer_uid = uid;
        return options;
    }

    test::TempDir m_dir;
};

TEST_F(InstanceChannelTest, HandOverReachesTheSinkAndTheSenderWaitsForTheAcknowledgement)
{
    std::promise<IncomingHandover> received;
    // The sink only passes the hand-over on, which leaves it to the test to choose when to
    // acknowledge.
    auto first = claim_instance(options(), {}, [&](IncomingHandover in) { received.set_value(std::move(in)); });
    ASSERT_TRUE(first && !first->handed_over());

    const Handover own { .cwd = "/somewhere", .args = { "prog", "--hidden" } };
    // On its own thread, because the claim blocks until the acknowledgement that this thread gives
    // further down.
    auto second = std::async(std::launch::async, [&] { return claim_instance(options(), own, {}); });
    auto incoming = received.get_future().get();
    EXPECT_EQ(incoming.handover(), own);
    // The time-out is the expected result, so a slow machine cannot make this check fail by
    // itself.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the sender went on before the acknowledgement";
    incoming.acknowledge();
    auto claimed = second.get();
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_TRUE(claimed->handed_over());
}

TEST_F(InstanceChannelTest, PeerOfAnotherUserIsIgnored)
{
    std::atomic<int> handed { 0 };
    // The first instance is the one that expects a different user here, so it turns the sender
    // away before the sink is called.
    auto first = claim_instance(options(::getuid() + 1), {}, [&](IncomingHandover in) {
        ++handed;
        in.acknowledge();
    });
    ASSERT_TRUE(first && !first->handed_over());

    auto second = claim_instance(options(), { .cwd = "/", .args = { "x" } }, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "the running instance refused the hand-over");
    EXPECT_EQ(handed.load(), 0);

    // Still the holder: a start now neither hands over nor becomes first.
    EXPECT_FALSE(claim_instance(options(), {}, {}));
    // Gives up the lock, so the same claim that failed just above now becomes the first instance.
    first->listener->release();
    auto next = claim_instance(options(), {}, {});
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->handed_over());
}

TEST_F(InstanceChannelTest, ListenerOfAnotherUserIsHandedNothing)
{
    // As the sender sees it: the instance that answers runs as someone else.
    std::atomic<int> handed { 0 };
    auto first = claim_instance(options(), {}, [&](IncomingHandover in) {
        ++handed;
        in.acknowledge();
    });
    ASSERT_TRUE(first && !first->handed_over());

    // The roles of the test above are swapped: the sender holds the wrong expectation and must
    // find out before it sends its directory and arguments.
    auto second = claim_instance(options(::getuid() + 1), { .cwd = "/secret", .args = { "x" } }, {});
    ASSERT_TRUE(second) << second.error().message();
    // A third outcome beside first instance and handed over: the claim succeeds, but with no
    // listener, and the caller learns that a stranger holds the place.
    EXPECT_TRUE(second->foreign_holder);
    EXPECT_FALSE(second->handed_over());
    EXPECT_FALSE(second->listener);
    EXPECT_EQ(handed.load(), 0);
}

TEST_F(InstanceChannelTest, ARealListenerOfAnotherUserGetsNoArguments)
{
    const std::string id = "ai.ferlix.channel-test";
    // Has to run before the claim, so that the child already holds the lock and listens at the
    // very paths the claim will try. Without root it fails and the test is skipped.
    auto foreign
        = test::ForeignListener::start(instance_lock_path(m_dir.path(), id), instance_socket_path(m_dir.path(), id));
    if (!foreign)
        GTEST_SKIP() << foreign.error().message();

    auto claimed = claim_instance(options(), { .cwd = "/home/victim", .args = { "prog", "--open", "secret" } }, {});
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_TRUE(claimed->foreign_holder);
    // Stopped explicitly, since the destructor throws the count away.
    EXPECT_EQ(foreign->stop(), 0u) << "the other user's listener was sent the hand-over";
}

TEST_F(InstanceChannelTest, SenderToAnEndingInstanceSucceedsItOnceTheLockIsFree)
{
    std::promise<void> dropped;
    std::atomic<int> drops { 0 };
    // A sink whose post fails: the hand-over is dropped unacknowledged.
    auto first = claim_instance(options(), {}, [&](IncomingHandover) {
        // A promise can be set only once. Counting lets a repeated hand-over reach the check on
        // drops below instead of throwing from the sink.
        if (drops++ == 0)
            dropped.set_value();
    });
    ASSERT_TRUE(first && !first->handed_over());

    auto second = std::async(std::launch::async, [&] { return claim_instance(options(), { .cwd = "/" }, {}); });
    // Waits until the hand-over has been dropped, so the 50 ms that follow cover the time in which
    // the sender has no answer and the lock is still held.
    dropped.get_future().get();
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the sender took over while the ending instance held the lock";
    first->listener->release();
    auto claimed = second.get();
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_FALSE(claimed->handed_over());
    EXPECT_EQ(drops.load(), 1) << "the sender tried again instead of waiting for the lock";
    // The successor needs a socket of its own at the path; the release by the old instance must
    // not have left it without one.
    EXPECT_TRUE(fs::exists(instance_socket_path(m_dir.path(), "ai.ferlix.channel-test")));
}

TEST_F(InstanceChannelTest, LockHeldWithoutListenerIsWaitedForThenGivenUp)
{
    // A holder that never listens: it took the lock and hung.
    auto holder = claim_instance(options(), {}, {});
    ASSERT_TRUE(holder);
    const auto socket = instance_socket_path(m_dir.path(), "ai.ferlix.channel-test");
    // Removing the file leaves the lock held, but gives a sender nothing to connect to.
    ASSERT_EQ(::unlink(socket.c_str()), 0);

    test::FakeClock clock;
    auto opts = options();
    // The waiting is measured on the fake clock, so the five seconds asked for below are its
    // seconds and not real ones.
    opts.clock = &clock;
    const auto start = clock.now();
    auto second = claim_instance(opts, {}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "another instance holds the instance lock but takes no hand-over");
    // Long enough for any holder that is merely between two steps.
    EXPECT_GE(clock.now() - start, std::chrono::seconds(5));
}

// Starts each test with no runtime directory and with TMPDIR pointing at a fresh directory, so
// that the fallback is made where the test can inspect it. The old values are put back afterwards,
// as the environment outlives the test.
class InstanceDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both values have to be saved before SetUp changes them, or TearDown would restore the
        // test's own.
        save("XDG_RUNTIME_DIR");
        save("TMPDIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", m_temp.path().c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void save(const std::string& name)
    {
        const char* value = std::getenv(name.c_str());
        // Keeps an unset variable apart from an empty one, so that TearDown unsets it again.
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The name carries the real user id: user 1000 gets "ferlix-1000" under the temporary
    // directory.
    fs::path private_dir() const { return m_temp / ("ferlix-" + std::to_string(::getuid())); }

    test::TempDir m_temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(InstanceDirectoryTest, RuntimeDirectoryWinsWhenItExists)
{
    ::setenv("XDG_RUNTIME_DIR", m_temp.path().c_str(), 1);
    EXPECT_EQ(instance_directory().value_or(""), m_temp.path());
}

TEST_F(InstanceDirectoryTest, WithoutRuntimeDirectoryAPrivateDirectoryIsMade)
{
    auto dir = instance_directory();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(*dir, private_dir());
    struct stat info { };
    // lstat does not follow links, so a link at this path would show its own mode and not that of
    // its target.
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // Found again on the next start.
    EXPECT_EQ(instance_directory().value_or(""), private_dir());
}

TEST_F(InstanceDirectoryTest, RuntimeDirectoryThatOthersMayUseGivesThePrivateOne)
{
    // Each row has one thing wrong. The last has the right mode, 0700, so only its owner can be
    // the reason to pass it over; an empty owner leaves the directory with the user running the
    // test.
    const struct {
        const char* name;
        mode_t mode;
        std::optional<uid_t> owner;
    } cases[] = {
        { "shared and sticky", 01777, std::nullopt },
        { "open to all", 0777, std::nullopt },
        { "group may write", 0770, std::nullopt },
        { "others may read", 0755, std::nullopt },
        { "another user's", 0700, test::ForeignListener::NOBODY },
    };
    for (const auto& c : cases) {
        if (c.owner && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.name << "\": changing an owner needs root\n";
            continue;
        }
        const auto runtime = m_temp / c.name;
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0) << c.name;
        // mkdir's mode is cut by the umask: with 022, asking for 0777 would give 0755 and test
        // another row. chmod sets it exactly.
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0) << c.name;
        if (c.owner) {
            // A group of -1 leaves the group unchanged.
            ASSERT_EQ(::chown(runtime.c_str(), *c.owner, static_cast<gid_t>(-1)), 0) << c.name;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(instance_directory().value_or(""), private_dir()) << c.name;
    }

    const auto target = m_temp / "target";
    // The target is private and owned by this user, so being reached through a link is all that
    // can rule it out.
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (m_temp / "link").c_str()), 0);
    ::setenv("XDG_RUNTIME_DIR", (m_temp / "link").c_str(), 1);
    EXPECT_EQ(instance_directory().value_or(""), private_dir()) << "a link";
}

TEST_F(InstanceDirectoryTest, DirectoryOpenToOthersOrALinkIsRefused)
{
    // An unsuitable runtime directory leads to the fallback, but this is the fallback itself, so
    // the result must be an error.
    ASSERT_EQ(::mkdir(private_dir().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(private_dir().c_str(), 0755), 0);
    auto open = instance_directory();
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().message().find("is not private to this user"), std::string::npos);

    // Frees the name for the link; the directory is still empty, as rmdir requires.
    ASSERT_EQ(::rmdir(private_dir().c_str()), 0);
    const auto target = m_temp / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), private_dir().c_str()), 0);
    EXPECT_FALSE(instance_directory());
}

} // namespace
} // namespace ferlix::plugins
