/*
 * Pins the launch settings from JSON text to the file search. parse_launch_config and
 * read_updates_config turn text into a record or into an error that names the problem and its
 * position; load_launch_config walks base directories and parses the first launch.json it can use.
 * The parser tests are tables of texts with the expected record or a fragment of the message. The
 * loader tests build small trees in a TempDir and tell by the loaded host which file won. Finding
 * no file gives the defaults, whereas a file that is found but cannot be read or parsed is an
 * error.
 */
#include "support/temp_dir.h"

#include "main/launch_config.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ferlix::shell {
namespace {

using ferlix::test::TempDir;
namespace fs = std::filesystem;

// The default arguments are what the parser must supply when the optional members are absent. An
// absent `updates` equals a plain `UpdatesConfig{}`, which is not the same case as `"updates":{}`,
// where the channel becomes `stable`.
LaunchConfig config(std::string host, uint16_t port, std::string seed = "full", UpdatesConfig updates = {},
    std::vector<std::string> legacy = {})
{
    return LaunchConfig { std::move(host), port, std::move(seed), std::move(updates), std::move(legacy) };
}

// Takes the endpoint first, the same order as the array form: `["e","c"]` is endpoint `e` and
// channel `c`.
UpdatesConfig updates(std::optional<std::string> endpoint, std::string channel)
{
    return UpdatesConfig { std::move(endpoint), std::move(channel) };
}

struct Accepted {
    std::string_view text;
    LaunchConfig expected;
};

TEST(LaunchConfig, AcceptedTexts)
{
    const Accepted cases[] = {
        { R"({"host":"127.0.0.1","port":41739})", config("127.0.0.1", 41739) },
        { R"({"legacyAgents":["a","b"],"updates":{"channel":"beta","endpoint":"https://u.example/{{channel}}"},)"
          R"("seedRecipe":"demo","port":8080,"host":"10.0.0.2"})",
            config("10.0.0.2", 8080, "demo", updates("https://u.example/{{channel}}", "beta"), { "a", "b" }) },
        { R"({"host":"","port":0,"seedRecipe":""})", config("", 0, "") },
        { R"({"host":"h","port":65535})", config("h", 65535) },
        { R"({"host":"h","port":-0})", config("h", 0) },
        { R"({"ho\u0073t":"\u4e3b\u673a","port":1})", config("主机", 1) },
        // Members outside the table are skipped whatever they hold, and a
        // table key nested inside one is not the record's own.
        { R"({"x":{"host":5,"a":[1,{"port":null}],"b":-2.5e3},"host":"h","Host":7,"PORT":"x","port":1,)"
          R"("y":[[[]]],"z":"s","x":true})",
            config("h", 1) },
        { R"(["h",1])", config("h", 1) },
        { R"(["h",2,"r",["e","c"],["a"]])", config("h", 2, "r", updates("e", "c"), { "a" }) },
        { R"(["h",3,"r",{"endpoint":"e"}])", config("h", 3, "r", updates("e", "stable")) },
        { R"({"host":"h","port":1,"updates":{}})", config("h", 1, "full", updates(std::nullopt, "stable")) },
        { R"({"host":"h","port":1,"updates":{"endpoint":null}})",
            config("h", 1, "full", updates(std::nullopt, "stable")) },
        { R"({"host":"h","port":1,"updates":["e"]})", config("h", 1, "full", updates("e", "stable")) },
        { R"({"host":"h","port":1,"updates":[]})", config("h", 1, "full", updates(std::nullopt, "stable")) },
        { R"({"host":"h","port":1,"updates":[null,"beta"]})", config("h", 1, "full", updates(std::nullopt, "beta")) },
        { R"({"host":"h","port":1,"updates":{"channel":"c","other":{"endpoint":1},"Endpoint":"x"}})",
            config("h", 1, "full", updates(std::nullopt, "c")) },
        { R"({"host":"h","port":1,"legacyAgents":[]})", config("h", 1) },
        { " \t\r\n{ \"host\" : \"h\" ,\n \"port\" : 1 }\n\r\n\t  ", config("h", 1) },
    };
    for (const auto& c : cases) {
        auto parsed = parse_launch_config(c.text);
        // Stops at the first refused text, because the next line reads the parsed value and needs
        // one to be there.
        ASSERT_TRUE(parsed) << c.text << "\n" << parsed.error().message();
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

// `phrase` is any fragment of the error message; the same type serves the table of wordings and
// the table of positions.
struct Rejected {
    std::string_view text;
    std::string_view phrase;
};

// Shows where the parser draws its lines. The port must be written as an integer: `41739.0` and
// `1e2` have the wrong type although their values are whole, while `65536` and `-1` have the right
// type and a value out of range. A repeated known key is refused even if both values agree. `null`
// does not stand for an absent member; only the endpoint accepts it. When both required members
// are missing, as in `{}`, `host` is the one named.
TEST(LaunchConfig, RejectedTextsNameWhatWasExpected)
{
    using namespace std::string_view_literals;
    // The texts with a NUL inside carry the `sv` suffix; without it the string_view would end at
    // the first NUL and the case would test a shorter text.
    const Rejected cases[] = {
        { "{}", "missing field `host`" },
        { R"({"port":1})", "missing field `host`" },
        { R"({"host":"h"})", "missing field `port`" },
        { R"({"Host":"h","port":1})", "missing field `host`" },
        { R"({"host":"a","host":"a","port":1})", "duplicate field `host`" },
        { R"({"host":"h","port":1,"port":1})", "duplicate field `port`" },
        { R"({"host":"h","port":1,"legacyAgents":[],"legacyAgents":[]})", "duplicate field `legacyAgents`" },
        { R"({"host":"h","port":65536})", "invalid value: integer `65536`" },
        { R"({"host":"h","port":-1})", "invalid value: integer `-1`" },
        { R"({"host":"h","port":100000000000000000000000})", "invalid value" },
        { R"({"host":"h","port":41739.0})", "invalid type: number `41739.0`" },
        { R"({"host":"h","port":4.1739e4})", "invalid type" },
        { R"({"host":"h","port":1e2})", "invalid type" },
        { R"({"host":"h","port":"41739"})", "invalid type: string \"41739\"" },
        { R"({"host":"h","port":null})", "invalid type: null" },
        { R"({"host":5,"port":1})", "invalid type: integer `5`, expected a string" },
        { R"({"host":null,"port":1})", "expected a string" },
        { R"({"host":{},"port":1})", "invalid type: object" },
        { R"({"host":"h","port":1,"seedRecipe":null})", "expected a string" },
        { R"({"host":"h","port":1,"seedRecipe":["full"]})", "invalid type: array" },
        { "[]", "invalid length 0, expected struct LaunchConfig with 5 elements" },
        { R"(["h"])", "invalid length 1, expected struct LaunchConfig with 5 elements" },
        { R"(["h",1,"r",[],[],6])", "expected struct LaunchConfig with 5 elements" },
        { R"([1,1])", "expected a string" },
        { "5", "expected struct LaunchConfig" },
        { R"("host")", "expected struct LaunchConfig" },
        { "null", "invalid type: null, expected struct LaunchConfig" },
        { "true", "expected struct LaunchConfig" },
        { R"({"host":"h","port":1,"updates":null})", "invalid type: null, expected struct UpdatesConfig" },
        { R"({"host":"h","port":1,"updates":"e"})", "expected struct UpdatesConfig" },
        { R"(["h",1,"r",7])", "expected struct UpdatesConfig" },
        { R"({"host":"h","port":1,"updates":[null,"c","x"]})", "struct UpdatesConfig with at most 2 elements" },
        { R"({"host":"h","port":1,"updates":{"endpoint":1}})", "expected a string or null" },
        { R"({"host":"h","port":1,"updates":{"channel":null}})", "expected a string" },
        { R"({"host":"h","port":1,"updates":[null,null]})", "expected a string" },
        { R"({"host":"h","port":1,"updates":{"channel":"a","channel":"a"}})", "duplicate field `channel`" },
        { R"({"host":"h","port":1,"updates":{"endpoint":null,"endpoint":null}})", "duplicate field `endpoint`" },
        { R"({"host":"h","port":1,"legacyAgents":null})", "expected an array of strings" },
        { R"({"host":"h","port":1,"legacyAgents":"a"})", "expected an array of strings" },
        { R"({"host":"h","port":1,"legacyAgents":["a",1]})", "invalid type: integer `1`, expected a string" },
        { "\xEF\xBB\xBF{\"host\":\"h\",\"port\":1}", "byte order mark" },
        { "", "unexpected end of input" },
        { " \n\t\r ", "unexpected end of input" },
        { R"({"host":"h","port":1} x)", "expected end of input" },
        { R"({"host":"h","port":1}{})", "expected end of input" },
        { R"({"host":"h","port":1} // note)", "syntax error" },
        { R"({"host":"h","port":1 /* c */})", "syntax error" },
        { R"({"host":"h","port":1,})", "syntax error" },
        { R"(["h",1,])", "syntax error" },
        { R"({'host':"h","port":1})", "syntax error" },
        { "hello", "syntax error" },
        { "{\"host\":\"h\",\"port\":1}\0 "sv, "trailing characters" },
        { "{\"host\":\"h\0\",\"port\":1}"sv, "syntax error" },
        { R"({"host":"\ud800","port":1})", "syntax error" },
        { "{\"host\":\"\xff\",\"port\":1}", "syntax error" },
    };
    for (const auto& c : cases) {
        auto parsed = parse_launch_config(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().message().find(c.phrase), std::string::npos)
            << c.text << "\n  got: " << parsed.error().message() << "\n  want: " << c.phrase;
    }
}

TEST(LaunchConfig, ErrorsGiveTheLineAndColumnWhereTheOffendingTokenBegins)
{
    // Lines and columns start at 1, and columns count characters, not bytes: with `主机` as the
    // host, `-1` is at column 21, although 24 bytes precede it. A wrong value is placed at its
    // first character, a duplicate at the second key, and a missing field at the closing bracket,
    // so `["h"]` gives column 5. In `["h",70000` the value is reported, not the missing bracket,
    // because it is met first.
    const Rejected cases[] = {
        { "{\n  \"host\": \"h\",\n  \"port\": \"41739\"\n}", "at line 3 column 11" },
        { "{\n  \"host\": \"h\"\n}", "missing field `port` at line 3 column 1" },
        { R"({"host":"a","host":"b","port":1})", "duplicate field `host` at line 1 column 13" },
        { R"({"host":"h","port":"4\"1\\"})", "at line 1 column 20" },
        { R"({"host":"主机","port":-1})", "at line 1 column 21" },
        { R"(["h",99999])", "at line 1 column 6" },
        { R"(["h",70000)", "at line 1 column 6" },
        { R"(["h",1.5 ])", "at line 1 column 6" },
        { "[\"h\",\nfalse]", "invalid type: boolean `false`, expected an integer from 0 to 65535 at line 2 column 1" },
        { R"({"host":"h","port":1,"updates":null})", "at line 1 column 32" },
        { R"(["h"])", "at line 1 column 5" },
        { "{\"host\":\"h\",\n\"port\":1 x}", "at line 2 column 10" },
        { "", "at line 1 column 1" },
        { "\xEF\xBB\xBF{}", "at line 1 column 1" },
    };
    for (const auto& c : cases) {
        auto parsed = parse_launch_config(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().message().find(c.phrase), std::string::npos)
            << c.text << "\n  got: " << parsed.error().message() << "\n  want: " << c.phrase;
    }
}

TEST(LaunchConfig, DeeplyNestedInputNeitherRecursesNorCrashes)
{
    // Deep enough that a reader making one nested call per level would exhaust an ordinary thread
    // stack.
    constexpr size_t DEPTH = 300'000;
    const std::string open(DEPTH, '['), close(DEPTH, ']');

    // `port` follows the deep member, so the parse succeeds only if skipping ends exactly at the
    // matching bracket.
    auto deep_member = parse_launch_config(R"({"host":"h","deep":)" + open + close + R"(,"port":1})");
    ASSERT_TRUE(deep_member) << deep_member.error().message();
    EXPECT_EQ(*deep_member, config("h", 1));

    std::string objects;
    // Builds nested objects around a 0; a depth of 2 would give `{"a":{"a":0}}`.
    for (size_t i = 0; i < DEPTH; ++i)
        objects += R"({"a":)";
    objects += "0" + std::string(DEPTH, '}');
    // The same demand on the inner record: an unknown member of `updates` is skipped at any depth
    // and leaves its fields at their defaults.
    auto deep_updates = parse_launch_config(R"({"host":"h","port":1,"updates":{"x":)" + objects + "}}");
    ASSERT_TRUE(deep_updates) << deep_updates.error().message();
    EXPECT_EQ(deep_updates->updates, updates(std::nullopt, "stable"));

    // Nesting that is never closed has to come back as an ordinary error, both at the top level
    // and inside a skipped member.
    EXPECT_FALSE(parse_launch_config(open));
    EXPECT_FALSE(parse_launch_config(R"({"host":"h","port":1,"deep":)" + open));
}

TEST(LaunchConfig, UpdatesReaderOnItsOwn)
{
    auto empty = read_updates_config(" {} ");
    ASSERT_TRUE(empty) << empty.error().message();
    // Ties the constant to the reader: an `updates` record without a channel gets DEFAULT_CHANNEL.
    EXPECT_EQ(*empty, updates(std::nullopt, std::string(DEFAULT_CHANNEL)));

    auto pair = read_updates_config(R"(["https://e/{{channel}}","nightly"])");
    ASSERT_TRUE(pair) << pair.error().message();
    EXPECT_EQ(*pair, updates("https://e/{{channel}}", "nightly"));

    auto null = read_updates_config("null");
    ASSERT_FALSE(null);
    // The position is relative to the text handed in, here its very first character.
    EXPECT_NE(null.error().message().find("expected struct UpdatesConfig at line 1 column 1"), std::string::npos)
        << null.error().message();
}

TEST(LaunchConfig, DefaultsAndCopies)
{
    const auto defaults = default_launch_config();
    // The built-in settings have an empty channel; `stable` appears only when an `updates` record
    // is read that names none.
    EXPECT_EQ(defaults, config("127.0.0.1", 41739, "full", updates(std::nullopt, ""), {}));

    const auto original = config("h", 9, "r", updates("e", "c"), { "a", "b" });
    auto copy = clone_launch_config(original);
    EXPECT_EQ(copy, original);
    // Changes a direct string, the string inside the optional and a vector element, so a copy
    // sharing any of these with the original would show up below.
    copy.host += "x";
    copy.updates.endpoint->append("x");
    copy.legacy_agents[0] = "z";
    EXPECT_EQ(original, config("h", 9, "r", updates("e", "c"), { "a", "b" }));
}

// -- The candidate walk over base directories -------------------------------

constexpr std::string_view FILE_A = R"({"host":"a","port":1})";
// Its host differs from FILE_A's, which is how loaded_host reveals the file that was used.
constexpr std::string_view FILE_B = R"({"host":"b","port":2})";

// Folds a failure into the returned string, so a failed comparison prints the reason in place of a
// host.
std::string loaded_host(const std::vector<fs::path>& bases)
{
    auto loaded = load_launch_config(bases);
    return loaded ? loaded->host : "error: " + loaded.error().message();
}

TEST(LoadLaunchConfig, NoFileGivesTheDefaults)
{
    TempDir dir;
    fs::create_directories(dir / "base");
    // Three ways of having no file: an empty base, a base that does not exist, and one that holds
    // only a subdirectory.
    auto loaded = load_launch_config({ dir / "base", dir / "missing", dir.path() });
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, default_launch_config());

    auto none = load_launch_config({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, default_launch_config());
}

TEST(LoadLaunchConfig, FirstRegularFileOfTheCandidateWalkWins)
{
    TempDir dir;
    // Within one base, resources/launch.json is tried before launch.json.
    dir.write("one/resources/launch.json", FILE_A);
    dir.write("one/launch.json", FILE_B);
    EXPECT_EQ(loaded_host({ dir / "one" }), "a");

    dir.write("two/launch.json", FILE_A);
    dir.write("three/resources/launch.json", FILE_B);
    // The order of the bases outranks the place within a base: the plain launch.json of `two`
    // beats the resources file of `three`, and swapping the bases swaps the winner.
    EXPECT_EQ(loaded_host({ dir / "two", dir / "three" }), "a");
    EXPECT_EQ(loaded_host({ dir / "three", dir / "two" }), "b");
    // A missing base is stepped over, and naming a base twice does no harm.
    EXPECT_EQ(loaded_host({ dir / "empty", dir / "three", dir / "three" }), "b");
}

TEST(LoadLaunchConfig, EntriesThatAreNoReadableRegularFilesArePassedOver)
{
    TempDir dir;
    // A directory of that name, a link loop (its attributes cannot be read),
    // and a base "directory" that is a file.
    fs::create_directories(dir / "base/resources/launch.json");
    dir.write("base/launch.json", FILE_A);
    dir.write("plain", "not a directory");
    EXPECT_EQ(loaded_host({ dir / "plain", dir / "base" }), "a");

    fs::create_directories(dir / "loop/resources");
    // The link's relative target is resolved in its own directory, so it points at itself.
    fs::create_symlink("launch.json", dir / "loop/resources/launch.json");
    dir.write("loop/launch.json", FILE_B);
    EXPECT_EQ(loaded_host({ dir / "loop" }), "b");

    dir.write("target.json", FILE_A);
    fs::create_directories(dir / "linked");
    // A link that leads to a regular file does count, whatever the target is called.
    fs::create_symlink(dir / "target.json", dir / "linked/launch.json");
    EXPECT_EQ(loaded_host({ dir / "linked" }), "a");
}

TEST(LoadLaunchConfig, AFileThatCannotBeReadOrParsedEndsTheWalk)
{
    TempDir dir;
    // `\xC3` opens a two-byte character, but a quote follows, so the file is not valid UTF-8. The
    // good files later in the walk must not hide that.
    dir.write("bad/resources/launch.json", "{\"host\":\"\xC3\",\"port\":1}");
    dir.write("bad/launch.json", FILE_A);
    dir.write("good/launch.json", FILE_B);
    auto invalid = load_launch_config({ dir / "bad", dir / "good" });
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().message().find("valid UTF-8"), std::string::npos) << invalid.error().message();

    // `write` returns the path, which the error has to contain; column 12 is the closing brace
    // where `port` was found missing.
    const auto broken = dir.write("broken/launch.json", R"({"host":"h"})");
    auto missing = load_launch_config({ dir / "broken", dir / "good" });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find(broken.string()), std::string::npos) << missing.error().message();
    EXPECT_NE(missing.error().message().find("missing field `port` at line 1 column 12"), std::string::npos)
        << missing.error().message();

    // The loader does not strip a byte order mark, and the empty file below is not treated as an
    // absent one: both end the walk with an error.
    dir.write("bom/launch.json", "\xEF\xBB\xBF" + std::string(FILE_A));
    EXPECT_FALSE(load_launch_config({ dir / "bom", dir / "good" }));
    dir.write("empty/launch.json", "");
    EXPECT_FALSE(load_launch_config({ dir / "empty", dir / "good" }));
}

// Runs `load` without the right to read other users' files: as it is for an
// unprivileged user, in a child process that drops to "nobody" under root.
std::string without_privileges(const std::function<std::string()>& load)
{
    // Root can open files whatever their mode, so the permission cases prove nothing unless the
    // rights are dropped. Any other user can run `load` directly.
    if (geteuid() != 0)
        return load();
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    // The drop cannot be undone, so it happens in a child, and the result comes back as text
    // through the pipe.
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The group goes first: once the user id is no longer root, the process may not change its
        // group.
        std::string result = setgid(65534) == 0 && setuid(65534) == 0 ? load() : "cannot drop privileges";
        (void)!write(out[1], result.data(), result.size());
        // Ends the child here, without running the exit handlers inherited from the test program
        // or going on with its remaining tests.
        _exit(0);
    }
    // While the parent holds a write end open, the read loop below would never see the end of the
    // data.
    close(out[1]);
    std::string result;
    char buffer[512];
    // Drains the pipe before waiting for the child; the other way round, a result larger than the
    // pipe's buffer would leave both waiting for each other.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

TEST(LoadLaunchConfig, UnreadableFileIsAnErrorButAnUnreachableOneIsPassedOver)
{
    TempDir dir;
    // Lets other users enter and list the temporary directory, so that under the dropped rights
    // only the two paths locked below are out of reach.
    fs::permissions(dir.path(),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    dir.write("hidden/launch.json", FILE_A);
    const auto locked = dir.write("locked/launch.json", FILE_A);
    dir.write("good/launch.json", FILE_B);
    // Without rights on the directory, the file inside cannot even be examined, so the walk treats
    // it as not there. The locked file can still be seen as a regular file and fails only when
    // opened.
    fs::permissions(dir / "hidden", fs::perms::none);
    fs::permissions(locked, fs::perms::none);

    // Returns a function, not a result, so that the load runs after the rights are dropped.
    // `bases` is captured by value because the parameter is gone by the time that function is
    // called.
    const auto describe_load = [&](std::vector<fs::path> bases) {
        return [bases] {
            auto loaded = load_launch_config(bases);
            if (loaded)
                return "host " + loaded->host;
            return "code " + std::to_string(loaded.error().os_code().value_or(0)) + ": " + loaded.error().message();
        };
    };
    EXPECT_EQ(without_privileges(describe_load({ dir / "hidden", dir / "good" })), "host b");
    const auto denied = without_privileges(describe_load({ dir / "locked", dir / "good" }));
    // 13 is the system's "permission denied"; a failure without a system code would show as `code
    // 0`.
    EXPECT_TRUE(denied.starts_with("code 13: ")) << denied;
    EXPECT_NE(denied.find(locked.string()), std::string::npos) << denied;
    EXPECT_NE(denied.find("(os error 13)"), std::string::npos) << denied;

    // Restored because an unprivileged user cannot clear a directory without rights on it. The
    // locked file needs no such step, since removing a file depends on the rights of its
    // directory.
    fs::permissions(dir / "hidden", fs::perms::owner_all);
}

} // namespace
} // namespace ferlix::shell
