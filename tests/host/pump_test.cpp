/*
 * Feeds bytes through `pump_host_stdout` and checks what comes out: a web log with tokens
 * redacted, and a sign-in URL handed over a one-slot channel. The table tests use `pump`, which
 * writes to a real pipe while a second thread drains it, then reads the log and asks the receiver
 * for the URL. Further tests run two pumps on one log, a pump whose log cannot be opened, and the
 * channel on its own.
 */
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include "host/host_output.h"
#include "host/spawn_host.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace ferlix::host {
namespace {

using test::read_file;
using test::TempDir;

struct Pumped {
    std::string log;
    std::optional<std::string> url;
};

// Runs the pump on a real pipe fed with `output`, as the pump thread would.
Pumped pump(const std::string& output, const std::string& prefix)
{
    TempDir dir;
    auto pipe = platform::create_pipe();
    EXPECT_TRUE(pipe);
    auto [sender, receiver] = make_sign_in_channel();
    // The reader must run while this thread writes: a pipe holds a limited number of bytes, so a
    // long `output` would block `write_all` if nothing drained it.
    std::thread reader([&, sender = std::move(sender)]() mutable {
        pump_host_stdout(std::move(sender), dir / "ferlix-web.log", prefix, std::move(pipe->read));
    });
    // A pump that stops early closes its end while this one may still write.
    std::signal(SIGPIPE, SIG_IGN);
    (void)pipe->write.write_all(output);
    // Closing the write end gives the pump its end of input; without it `join` could wait forever.
    // The join in turn makes the log complete before it is read.
    pipe->write.close();
    reader.join();
    test::FakeClock clock;
    return { read_file(dir / "ferlix-web.log"), wait_sign_in_url(receiver, clock) };
}

TEST(Pump, LinesTable)
{
    const std::string p = sign_in_prefix("127.0.0.1", 41739);
    // URL and log are cut differently. In the first case the token ends at `&`, so the URL is the
    // prefix plus `abc-_9`, while the log loses `&next=/x` along with the token. A prefix with no
    // token after it is redacted too but sends nothing, which leaves the slot free for `second`.
    const struct {
        const char* name;
        std::string output;
        std::string log;
        std::optional<std::string> url;
    } cases[] = {
        { "prefix, token, then &", "ready " + p + "abc-_9&next=/x\n",
            "ready http://127.0.0.1:41739/?token=<redacted>\n", p + "abc-_9" },
        { "token stopped by a dot", p + "tok.more\n", "http://127.0.0.1:41739/?token=<redacted>\n", p + "tok" },
        { "prefix at the end of a line, URL on the next", "go " + p + "\n" + p + "second\n",
            "go http://127.0.0.1:41739/?token=<redacted>\nhttp://127.0.0.1:41739/?token=<redacted>\n", p + "second" },
        { "another host is redacted, not taken", "http://localhost:41739/?token=abc\n",
            "http://localhost:41739/?token=<redacted>\n", std::nullopt },
        { "CRLF is dropped, a lone CR stays", "a\rb\r\nplain\n\r\n", "a\rb\nplain\n\n", std::nullopt },
        { "only one CR is dropped", "x\r\r\n", "x\r\n", std::nullopt },
        { "two sign-in lines: the first wins", p + "one\n" + p + "two\n",
            "http://127.0.0.1:41739/?token=<redacted>\nhttp://127.0.0.1:41739/?token=<redacted>\n", p + "one" },
        { "last line without a line feed", "first\n" + p + "tail", "first\nhttp://127.0.0.1:41739/?token=<redacted>\n",
            p + "tail" },
        { "empty lines stay", "\n\n", "\n\n", std::nullopt },
        { "invalid UTF-8 ends the pump", "ok\nbad \xff\n" + p + "late\n", "ok\n", std::nullopt },
        { "a line longer than the buffer", std::string(20000, 'y') + "\n" + p + "big\n",
            std::string(20000, 'y') + "\nhttp://127.0.0.1:41739/?token=<redacted>\n", p + "big" },
        { "UTF-8 text", "数据已就绪\n", "数据已就绪\n", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto result = pump(c.output, p);
        EXPECT_EQ(result.log, c.log) << c.name;
        EXPECT_EQ(result.url, c.url) << c.name;
    }
}

TEST(Pump, EndlessLineIsCutNotGathered)
{
    const std::string p = sign_in_prefix("h", 1);
    // MAX_HOST_LINE bytes are kept and the other 12345 are only counted, without the line feed.
    // The URL after it shows that the pump found the end of the long line.
    const std::string huge(MAX_HOST_LINE + 12345, 'z');
    const auto result = pump(huge + "\n" + p + "after\n", p);
    EXPECT_EQ(
        result.log, std::string(MAX_HOST_LINE, 'z') + " [line cut: 12345 more bytes]\nhttp://h:1/?token=<redacted>\n");
    EXPECT_EQ(result.url, p + "after");
}

TEST(Pump, CutLineKeepsWholeCharacters)
{
    // Three-byte characters do not divide MAX_HOST_LINE: the cut falls inside one.
    std::string line;
    // Stops at the first multiple of three above the limit. With a limit of 10 it would build 12
    // bytes, of which 9 are kept and 3 counted: `12 - 10 / 3 * 3` is 3.
    while (line.size() <= MAX_HOST_LINE)
        line += "数";
    const auto result = pump(line + "\n", "http://h:1/?token=");
    ASSERT_FALSE(result.log.empty()) << "a cut inside a character must not read as invalid UTF-8";
    EXPECT_EQ(result.log.substr(result.log.find(" [line cut")),
        " [line cut: " + std::to_string(line.size() - MAX_HOST_LINE / 3 * 3) + " more bytes]\n");
}

TEST(Pump, CutLineIsStillCheckedWhole)
{
    const std::string p = sign_in_prefix("h", 1);
    const std::string after = "\n" + p + "after\n";
    // One byte short of the limit, so a three-byte character appended here starts inside the kept
    // part and ends outside it. It is dropped as a whole, hence 3 bytes cut and not 2.
    const std::string head(MAX_HOST_LINE - 1, 'z');
    // An empty expected log means that the kept part of a cut line is not written before the rest
    // has proved to be valid UTF-8. In the last case the limit falls after `abc`; the shortened
    // token is not sent, so the URL comes from the next line.
    const struct {
        const char* name;
        std::string output;
        std::string log;
        std::optional<std::string> url;
    } cases[] = {
        { "invalid byte after the cut ends the pump", head + std::string(100, 'z') + "\xff" + after, "", std::nullopt },
        { "a character open at the end of a cut line", head + "\xE6\x95" + after, "", std::nullopt },
        { "a character closed after the cut", head + "\xE6\x95\xB0" + after,
            head + " [line cut: 3 more bytes]\n" + "http://h:1/?token=<redacted>\n", p + "after" },
        { "a token cut short is not taken", std::string(MAX_HOST_LINE - p.size() - 3, 'z') + p + "abcdef" + after,
            std::string(MAX_HOST_LINE - p.size() - 3, 'z') + "http://h:1/?token=<redacted>\n"
                + "http://h:1/?token=<redacted>\n",
            p + "after" },
    };
    for (const auto& c : cases) {
        const auto result = pump(c.output, p);
        EXPECT_EQ(result.log, c.log) << c.name;
        EXPECT_EQ(result.url, c.url) << c.name;
    }
}

TEST(Pump, TwoPumpsOnOneLogKeepEveryLineWhole)
{
    // After a restart the old Host's pump may still drain while the new
    // one writes; both append to the same web log.
    TempDir dir;
    constexpr int LINES = 20000;
    auto output = [](char mark) {
        std::string text;
        // Lengths run from 1 to 40 and a line repeats a single mark, so a line with both marks in
        // it shows two writes running into each other.
        for (int i = 0; i < LINES; ++i)
            text.append(static_cast<std::size_t>(1 + i % 40), mark).push_back('\n');
        return text;
    };
    const std::string marks = "ab";
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::thread> threads;
    for (const char mark : marks) {
        auto pipe = platform::create_pipe();
        ASSERT_TRUE(pipe);
        threads.emplace_back([&dir, read = std::move(pipe->read)]() mutable {
            auto [sender, receiver] = make_sign_in_channel();
            pump_host_stdout(std::move(sender), dir / "ferlix-web.log", "http://h:1/?token=", std::move(read));
        });
        // The lambda owns the write end, so the pump gets its end of input once the lambda is
        // gone. Separate writer threads let both pumps be fed at the same time.
        threads.emplace_back(
            [text = output(mark), write = std::move(pipe->write)]() mutable { (void)write.write_all(text); });
    }
    for (auto& thread : threads)
        thread.join();

    std::map<char, int> whole;
    std::istringstream log(read_file(dir / "ferlix-web.log"));
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
        ++lines;
        if (!line.empty() && line.find_first_not_of(line.front()) == std::string::npos)
            ++whole[line.front()];
        else
            ADD_FAILURE() << "line " << lines << " ran into another: \"" << line << "\"";
        if (HasFailure())
            break;
    }
    EXPECT_EQ(whole['a'], LINES);
    EXPECT_EQ(whole['b'], LINES);
}

TEST(Pump, WithoutALogTheUrlStillArrives)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "ferlix-web.log"); // cannot be opened as a file
    auto pipe = platform::create_pipe();
    ASSERT_TRUE(pipe);
    auto [sender, receiver] = make_sign_in_channel();
    const std::string p = sign_in_prefix("127.0.0.1", 9);
    // Writing before the pump runs works on one thread because this line is far shorter than what
    // a pipe can hold.
    ASSERT_TRUE(pipe->write.write_all(p + "t0k\n"));
    pipe->write.close();
    pump_host_stdout(std::move(sender), dir / "ferlix-web.log", p, std::move(pipe->read));
    test::FakeClock clock;
    EXPECT_EQ(wait_sign_in_url(receiver, clock), p + "t0k");
}

TEST(SignInChannel, OneSlotAndDisconnects)
{
    test::FakeClock clock(1000.0);
    {
        auto [sender, receiver] = make_sign_in_channel();
        EXPECT_TRUE(sender.try_send("first"));
        EXPECT_FALSE(sender.try_send("second")) << "the slot is taken";
        auto got = receiver.receive_until(clock, clock.now() + std::chrono::seconds(1));
        EXPECT_EQ(got.outcome, SignInReceiver::Outcome::Received);
        EXPECT_EQ(got.url, "first");
        EXPECT_TRUE(sender.try_send("third"));
    }
    {
        auto [sender, receiver] = make_sign_in_channel();
        // The sender is still alive, so the outcome is TimedOut and not Disconnected.
        const auto start = clock.now();
        auto got = receiver.receive_until(clock, start + std::chrono::seconds(120));
        EXPECT_EQ(got.outcome, SignInReceiver::Outcome::TimedOut);
        EXPECT_GE(clock.now() - start, std::chrono::seconds(120));
    }
    {
        // The pair is taken apart into named objects so that one end can be destroyed in an inner
        // scope while the other lives on.
        auto channel = make_sign_in_channel();
        SignInReceiver receiver = std::move(channel.second);
        {
            SignInSender gone = std::move(channel.first);
            EXPECT_TRUE(gone.try_send("sent before leaving"));
        }
        // The deadline is already due, yet the stored value is still delivered. The disconnect
        // shows up in the next call, when the slot is empty.
        EXPECT_EQ(receiver.receive_until(clock, clock.now()).url, "sent before leaving");
        EXPECT_EQ(receiver.receive_until(clock, clock.now() + std::chrono::hours(1)).outcome,
            SignInReceiver::Outcome::Disconnected);
    }
    {
        auto channel = make_sign_in_channel();
        SignInSender sender = std::move(channel.first);
        {
            SignInReceiver dropped = std::move(channel.second);
        }
        EXPECT_FALSE(sender.try_send("nobody listens"));
    }
}

} // namespace
} // namespace ferlix::host
