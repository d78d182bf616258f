// The instance channel inside one process: separate opens of the lock file
// contend like separate processes, which lets a test play both sides.

#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include "plugins/single_instance/instance_channel.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferlix::plugins {
namespace {

namespace fs = std::filesystem;

class InstanceChannelTest : public ::testing::Test {
protected:
    // Every call names the same directory and identifier, so all claims in a test compete for one
    // lock and one socket. A uid is passed only where the holder shall expect a different peer.
    InstanceOptions options(std::optional<unsigned> uid = std::nullopt)
    {
        InstanceOptions options;
        options.directory = m_dir.path();
        options.identifier = "ai.ferlix.channel-test";
        options.expected_peer_uid = uid;
        return options;
    }

    test::TempDir m_dir;
};

TEST_F(InstanceChannelTest, HandOverReachesTheSinkAndTheSenderWaitsForTheAcknowledgement)
{
    std::promise<IncomingHandover> received;
    auto first = claim_instance(options(), {}, [&](IncomingHandover in) { received.set_value(std::move(in)); });
    ASSERT_TRUE(first && !first->handed_over());

    const Handover own { .cwd = "/somewhere", .args = { "prog", "--hidden" } };
    // Needs its own thread: the claim blocks until the acknowledgement further down, so a direct
    // call would leave this test waiting for itself.
    auto second = std::async(std::launch::async, [&] { return claim_instance(options(), own, {}); });
    auto incoming = received.get_future().get();
    EXPECT_EQ(incoming.handover(), own);
    // A timeout here means the claim is still blocked. The sink already has the hand-over at this
    // point, so delivery alone does not release the sender.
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
    // This process cannot have the uid getuid() + 1, so the holder sees its own test's connection
    // as one from another user. The acknowledging sink would make the second claim succeed if it
    // were reached.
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
    // Frees the lock, after which the same claim that failed just above becomes the first
    // instance.
    first->listener->release();
    auto next = claim_instance(options(), {}, {});
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->handed_over());
}

TEST_F(InstanceChannelTest, SenderToAnEndingInstanceSucceedsItOnceTheLockIsFree)
{
    std::promise<void> dropped;
    std::atomic<int> drops { 0 };
    // A sink whose post fails: the hand-over is dropped unacknowledged.
    auto first = claim_instance(options(), {}, [&](IncomingHandover) {
        // Only the first drop fulfils the promise, as a second set_value would throw. The count
        // goes on, so a repeated attempt shows up in the check at the end.
        if (drops++ == 0)
            dropped.set_value();
    });
    ASSERT_TRUE(first && !first->handed_over());

    auto second = std::async(std::launch::async, [&] { return claim_instance(options(), { .cwd = "/" }, {}); });
    // Waits for the drop before the 50 ms window starts. Otherwise the timeout could merely mean
    // that the sender had not connected yet.
    dropped.get_future().get();
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the sender took over while the ending instance held the lock";
    first->listener->release();
    auto claimed = second.get();
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_FALSE(claimed->handed_over());
    EXPECT_EQ(drops.load(), 1) << "the sender tried again instead of waiting for the lock";
    // The socket now belongs to the successor, so the release of the old instance must not have
    // taken it away.
    EXPECT_TRUE(fs::exists(instance_socket_path(m_dir.path(), "ai.ferlix.channel-test")));
}

TEST_F(InstanceChannelTest, LockHeldWithoutListenerIsWaitedForThenGivenUp)
{
    // A holder that never listens: it took the lock and hung.
    auto holder = claim_instance(options(), {}, {});
    ASSERT_TRUE(holder);
    const auto socket = instance_socket_path(m_dir.path(), "ai.ferlix.channel-test");
    // Removes only the name of the socket. The lock stays with the holder, so the next claim can
    // neither connect nor become first.
    ASSERT_EQ(::unlink(socket.c_str()), 0);

    test::FakeClock clock;
    auto opts = options();
    // The claim measures its waiting on this clock, so the five seconds checked below are fake
    // time and not time the test has to spend.
    opts.clock = &clock;
    const auto start = clock.now();
    auto second = claim_instance(opts, {}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "another instance holds the instance lock but takes no hand-over");
    // Long enough for any holder that is merely between two steps.
    EXPECT_GE(clock.now() - start, std::chrono::seconds(5));
}

class InstanceDirectoryTest : public ::testing::Test {
protected:
    // Saves both variables before changing them, then clears the runtime directory and points
    // TMPDIR at a fresh directory. Each test thus starts on the fallback path and opts into the
    // other one.
    void SetUp() override
    {
        save("XDG_RUNTIME_DIR");
        save("TMPDIR");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", m_temp.path().c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset before is unset again, not set to an empty string, which code
        // can tell apart.
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void save(const std::string& name)
    {
        // The value is copied into a string because a later setenv may invalidate the pointer from
        // getenv.
        const char* value = std::getenv(name.c_str());
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // The expected fallback path: for uid 1000 it is ferlix-1000 below TMPDIR.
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
    // lstat does not follow links, so the mode and owner are those of the entry itself.
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // Found again on the next start.
    EXPECT_EQ(instance_directory().value_or(""), private_dir());
}

TEST_F(InstanceDirectoryTest, DirectoryOpenToOthersOrALinkIsRefused)
{
    ASSERT_EQ(::mkdir(private_dir().c_str(), 0700), 0);
    // A separate chmod, because the umask can strip bits from the mode given to mkdir: with umask
    // 077, asking for 0755 would leave 0700 and nothing to refuse.
    ASSERT_EQ(::chmod(private_dir().c_str(), 0755), 0);
    auto open = instance_directory();
    ASSERT_FALSE(open);
    EXPECT_NE(open.error().message().find("is not private to this user"), std::string::npos);

    // Frees the name for the link. Its target is a directory of this user with mode 0700, so being
    // a link is the one thing left to refuse.
    ASSERT_EQ(::rmdir(private_dir().c_str()), 0);
    const auto target = m_temp / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), private_dir().c_str()), 0);
    EXPECT_FALSE(instance_directory());
}

} // namespace
} // namespace ferlix::plugins
