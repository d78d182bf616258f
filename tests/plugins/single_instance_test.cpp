// The single-instance plug-in between real processes: each test has its own
// runtime directory, so tests run in parallel without meeting.

#include "foreign_listener.h"
#include "support/temp_dir.h"

#include "platform/process.h"
#include "plugins/single_instance/handover.h"
#include "plugins/single_instance/instance_channel.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ferlix::plugins {
namespace {

namespace fs = std::filesystem;
using platform::Child;
using platform::Command;

// Must equal the identifier set in the fixture program, because the lock and socket paths built
// here have to be the ones its processes use.
constexpr const char* IDENTIFIER = "ai.ferlix.instance-test";

// Reverses the fixture's hex(), two digits to a byte: "2d61" gives 0x2d and 0x61, which is "-a". A
// single digit left at the end is ignored.
std::string unhex(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// One recorded hand-over: the working directory first, then the arguments.
std::vector<std::vector<std::string>> read_record(const fs::path& path)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(test::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        std::string word;
        // The directory's field exists from the start, so even a blank line yields one field and
        // front() is valid. An empty argument between two others shows as two blanks in a row: "2f
        // 61" is read as "/", "" and "a".
        fields.push_back("");
        bool first = true;
        while (std::getline(words, word, ' ')) {
            if (first)
                fields.front() = unhex(word);
            else
                fields.push_back(unhex(word));
            first = false;
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

// All launches of a test share one runtime directory and one record, but each name has its own
// ready file. The fixture writes that file from its set-up, so its presence tells which launch
// became a first instance.
class SingleInstanceTest : public ::testing::Test {
protected:
    Command command(const std::string& name)
    {
        Command command(SINGLE_INSTANCE_FIXTURE);
        command.env("XDG_RUNTIME_DIR", m_runtime.path().string());
        command.env("FERLIX_TEST_RECORD", record_path().string());
        command.env("FERLIX_TEST_READY", ready_path(name).string());
        command.current_dir(m_work.path());
        return command;
    }

    Child start(Command& command)
    {
        auto child = command.spawn();
        EXPECT_TRUE(child) << (child ? "" : child.error().message());
        return std::move(*child);
    }

    // Waits for a file a child writes; false when the child ended first.
    static bool wait_for_file(const fs::path& path, Child& child)
    {
        // 12000 rounds of 5 ms give the child at least a minute before the wait is given up.
        for (int i = 0; i < 12000; ++i) {
            if (fs::exists(path))
                return true;
            auto status = child.try_wait();
            // The child may have written the file and ended between the two checks, so the file is
            // looked for once more. An error from try_wait ends the wait in the same way.
            if (!status || *status)
                return fs::exists(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static platform::ExitStatus finish(Child& child)
    {
        auto status = child.wait();
        EXPECT_TRUE(status);
        // EXPECT_TRUE does not leave the function, so a failed wait still needs some status to
        // return.
        return status ? *status : platform::ExitStatus::signaled(9);
    }

    Child start_first(const std::string& name)
    {
        auto cmd = command(name);
        auto first = start(cmd);
        EXPECT_TRUE(wait_for_file(ready_path(name), first)) << name << " did not become the first instance";
        return first;
    }

    void quit_first(Child& first)
    {
        // This launch hands "--quit" to the first instance, whose callback then asks the app to
        // exit. The hand-over is recorded like any other, so a test has to read the record before
        // calling this.
        auto quit = start(command("quitter").arg("--quit"));
        EXPECT_EQ(finish(quit).code(), 0u);
        const auto status = finish(first);
        EXPECT_TRUE(status.success()) << platform::exit_status_text(status);
        EXPECT_FALSE(fs::exists(socket_path())) << "the socket outlived its instance";
    }

    fs::path record_path() const { return m_work / "record"; }
    fs::path ready_path(const std::string& name) const { return m_work / ("ready-" + name); }
    fs::path socket_path() const { return instance_socket_path(m_runtime.path(), IDENTIFIER); }

    test::TempDir m_runtime;
    test::TempDir m_work;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverItsArgumentsAndDirectoryThenExitsZero)
{
    auto first = start_first("first");

    const fs::path cwd = m_work / "elsewhere";
    fs::create_directories(cwd);
    // Values that a plain text record would spoil: an empty one, bytes that are not UTF-8, a line
    // break and a blank. In hex the line break is "0a", so it cannot split the record's line.
    const std::vector<std::string> args { "--hidden", "", "\xff\xfe not UTF-8", "two\nlines", "a b" };
    auto second_command = command("second");
    for (const auto& arg : args)
        second_command.arg(arg);
    second_command.current_dir(cwd);
    auto second = start(second_command);
    const auto status = finish(second);
    ASSERT_TRUE(status.success()) << platform::exit_status_text(status);

    // The second process ends only after the first instance ran the callback.
    const auto record = read_record(record_path());
    ASSERT_EQ(record.size(), 1u);
    // The temporary directory may itself be reached through a link, while a process reports its
    // working directory with links resolved.
    EXPECT_EQ(record[0][0], fs::canonical(cwd).string());
    // Two fields come before the arguments, the directory and the program's own name: five
    // arguments make seven fields.
    ASSERT_EQ(record[0].size(), args.size() + 2);
    EXPECT_EQ(fs::path(record[0][1]).filename(), "single_instance_fixture");
    EXPECT_EQ(std::vector<std::string>(record[0].begin() + 2, record[0].end()), args);
    EXPECT_FALSE(fs::exists(ready_path("second"))) << "the second launch ran its set-up";

    quit_first(first);
}

TEST_F(SingleInstanceTest, AnotherUsersListenerGetsNothingAndTheLaunchStartsInThePrivateDirectory)
{
    // Takes the lock and the socket in the runtime directory before any launch, so the first
    // launch finds them held.
    auto foreign = test::ForeignListener::start(instance_lock_path(m_runtime.path(), IDENTIFIER), socket_path());
    if (!foreign)
        GTEST_SKIP() << foreign.error().message();
    const test::TempDir temp;
    // Every launch here needs the same TMPDIR: one without it would look for the private directory
    // elsewhere and miss the first instance.
    auto with_temp = [&](Command command) {
        command.env("TMPDIR", temp.path().string());
        return command;
    };

    auto first_command = with_temp(command("first"));
    first_command.arg("--open").arg("secret");
    auto first = start(first_command);
    ASSERT_TRUE(wait_for_file(ready_path("first"), first)) << "the launch handed over to the other user";
    const auto private_dir = temp / ("ferlix-" + std::to_string(::getuid()));
    EXPECT_TRUE(fs::exists(instance_socket_path(private_dir, IDENTIFIER)));

    // Later launches of the same user find it there.
    auto second = start(with_temp(command("second")).arg("to-first"));
    EXPECT_TRUE(finish(second).success());
    const auto record = read_record(record_path());
    // One line only, from the second launch: the first launch's own arguments were handed to
    // nobody.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].back(), "to-first");

    // quit_first() does not fit here. Its launch would lack this TMPDIR, and it expects the socket
    // in the runtime directory to be gone, where the other user's still stands.
    auto quit = start(with_temp(command("quitter")).arg("--quit"));
    EXPECT_TRUE(finish(quit).success());
    EXPECT_TRUE(finish(first).success());
    EXPECT_EQ(foreign->stop(), 0u) << "the other user's listener was sent a hand-over";
}

TEST_F(SingleInstanceTest, StaleSocketDoesNotBlockTheNextStart)
{
    // What a crashed instance leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path().string();
    // Strictly shorter, so that a zero byte of the cleared address remains to end the path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    // bind creates the socket file, and closing the descriptor does not remove it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket_path()));

    auto first = start_first("first");
    auto second = start(command("second").arg("again"));
    EXPECT_TRUE(finish(second).success());
    EXPECT_EQ(read_record(record_path()).size(), 1u);
    quit_first(first);
}

TEST_F(SingleInstanceTest, HandOverCutOffMidwayLeavesTheFirstInstanceServing)
{
    auto first = start_first("first");

    auto message = encode_handover({ .cwd = "/x", .args = { "broken", "off" } });
    ASSERT_TRUE(message);
    // Each piece is followed by a close, so the instance meets the end of the stream before the
    // message is whole. The last cut lacks a single byte.
    for (const std::size_t cut : { std::size_t { 3 }, std::size_t { 8 }, message->size() - 1 }) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = socket_path().string();
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, message->data(), cut, MSG_NOSIGNAL), static_cast<ssize_t>(cut));
        ::close(fd);
    }

    auto second = start(command("second").arg("whole"));
    EXPECT_TRUE(finish(second).success());
    const auto record = read_record(record_path());
    // Only the complete hand-over may be recorded; a line for any of the three pieces would raise
    // the count.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].back(), "whole");
    // A running child gives an empty status. An error is mapped to empty as well, so the quit
    // below is what confirms that the instance still serves.
    EXPECT_FALSE(first.try_wait().value_or(std::nullopt)) << "the first instance ended";
    quit_first(first);
}

TEST_F(SingleInstanceTest, SimultaneousStartsMakeExactlyOneFirstInstance)
{
    auto a = start(command("a").arg("from-a"));
    auto b = start(command("b").arg("from-b"));

    // One of them hands over to the other and ends; wait for that one.
    std::optional<platform::ExitStatus> ended_a, ended_b;
    // Both are polled in every round, as either may win. The loop stops at the first one to end,
    // and the winner runs on until it is told to quit.
    for (int i = 0; i < 12000 && !ended_a && !ended_b; ++i) {
        ended_a = a.try_wait().value_or(std::nullopt);
        ended_b = b.try_wait().value_or(std::nullopt);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(ended_a || ended_b) << "both kept running";
    ASSERT_FALSE(ended_a && ended_b) << "both ended";
    EXPECT_TRUE((ended_a ? *ended_a : *ended_b).success());

    Child& first = ended_a ? b : a;
    // The sender can end before the winner's ready file is seen, so the file is waited for and not
    // just looked up.
    EXPECT_TRUE(wait_for_file(ready_path(ended_a ? "b" : "a"), first));
    EXPECT_FALSE(fs::exists(ready_path(ended_a ? "a" : "b")));
    const auto record = read_record(record_path());
    ASSERT_EQ(record.size(), 1u);
    // The one that ended is the one that handed over, so the record carries its argument: if a
    // ended, "from-a".
    EXPECT_EQ(record[0].back(), ended_a ? "from-a" : "from-b");
    quit_first(first);
}

TEST_F(SingleInstanceTest, LaunchWhileTheInstanceIsEndingBecomesAFirstInstance)
{
    auto ending_command = command("ending");
    ending_command.env("FERLIX_TEST_EXITING", (m_work / "exiting").string());
    // At its exit event the fixture writes the exiting file and then sleeps until the gate file
    // exists. That holds the instance at a known point for as long as the test needs.
    ending_command.env("FERLIX_TEST_EXIT_GATE", (m_work / "gate").string());
    auto ending = start(ending_command);
    ASSERT_TRUE(wait_for_file(ready_path("ending"), ending));

    auto quit = start(command("quitter").arg("--quit"));
    // The quitter's end shows only that its hand-over was taken, not how far the first instance
    // has got; the exiting file tells that.
    EXPECT_TRUE(finish(quit).success());
    // The exit event has passed the plug-ins; the instance still stops its Host.
    ASSERT_TRUE(wait_for_file(m_work / "exiting", ending));

    auto next = start_first("next");
    // Checked after the new instance is ready and before the gate opens, which proves that the two
    // overlapped.
    EXPECT_FALSE(ending.try_wait().value_or(std::nullopt)) << "the ending instance was gone already";

    // Creating the file is what opens the gate; its content is not read.
    m_work.write("gate", "");
    EXPECT_TRUE(finish(ending).success());

    auto second = start(command("second").arg("to-next"));
    EXPECT_TRUE(finish(second).success());
    // The record already holds the quitter's line, so the last line is the one to look at.
    EXPECT_EQ(read_record(record_path()).back().back(), "to-next");
    quit_first(next);
}

} // namespace
} // namespace ferlix::plugins
