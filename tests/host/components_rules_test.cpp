/*
 * Checks the naming rules behind an install against tables of good and bad input: the version read
 * from the manifest text, the staging name derived from an install path, and the directory a
 * version may name. The rules lean on one another, since a version that looks like a staging name
 * has to be refused. The tests share no state.
 */
#include "host/components.h"
#include "host/runtime_paths.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

TEST(ComponentVersion, OnlyAStringMemberFerlixCounts)
{
    const struct {
        // A std::string and not a char pointer, because two rows carry a NUL inside the text and
        // the bytes after it must reach the parser.
        std::string json;
        const char* version;
    } cases[] = {
        { R"({"ferlix": "0.3.0"})", "0.3.0" },
        { R"({"name": "x", "ferlix": "1.2.3-beta", "other": [1]})", "1.2.3-beta" },
        { R"({"ferlix": " spaced "})", " spaced " },
        { R"({"ferlix": 3})", "dev" },
        { R"({"ferlix": null})", "dev" },
        { R"({"other": "0.3.0"})", "dev" },
        { R"(["ferlix", "0.3.0"])", "dev" },
        { R"("0.3.0")", "dev" },
        { "", "dev" },
        { "not json", "dev" },
        { R"({"ferlix": "0.3.0")", "dev" },
        { R"({"ferlix": "0.3.0"} trailing)", "dev" },
        { "\xEF\xBB\xBF{\"ferlix\": \"0.3.0\"}", "dev" },
        { std::string(R"({"ferlix": "0.3.0"})") + '\0', "dev" },
        { std::string(R"({"ferlix": "0.3.0"})") + std::string("\0junk", 5), "dev" },
        { " \n{\"ferlix\": \"0.3.0\"}\r\n", "0.3.0" },
        { R"({"ferlix": "0.1.0", "ferlix": "0.3.0"})", "0.3.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(component_version(c.json), c.version) << c.json;
}

TEST(StagingPath, ReplacesTheLastExtension)
{
    // Only a dot inside the last component counts, so "/q.d/ferlix-app/v1" gains a suffix while
    // "0.3.0" loses its "0". Versions 0.3.0 and 0.3.1 therefore share one staging directory.
    const struct {
        const char* path;
        const char* staged;
    } cases[] = {
        { "/q/ferlix-app/0.3.0", "/q/ferlix-app/0.3.partial" },
        { "/q/ferlix-app/0.3.1", "/q/ferlix-app/0.3.partial" },
        { "/q/ferlix-app/1.2.3-beta", "/q/ferlix-app/1.2.partial" },
        { "/q/ferlix-app/dev", "/q/ferlix-app/dev.partial" },
        { "/q/ferlix-app/.hidden", "/q/ferlix-app/.hidden.partial" },
        { "/q.d/ferlix-app/v1", "/q.d/ferlix-app/v1.partial" },
        { "ferlix-app/2.", "ferlix-app/2.partial" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(staging_path(c.path), std::filesystem::path(c.staged)) << c.path;
}

TEST(InstallDir, VersionsThatNameAnotherDirectoryAreRefused)
{
    EXPECT_EQ(install_dir_for("/q", "0.3.0").value(), "/q/ferlix-app/0.3.0");
    EXPECT_EQ(install_dir_for("", "dev").value(), "ferlix-app/dev");
    for (const char* bad : { "", ".", "..", "...", " ", "../x", "a/b", "/etc", "a\\b", "C:", "c:x", "0.3.partial",
             "host.pid", "HOST.PID", "Host.Pid", "host.pid.", "host.pid. ." }) {
        auto dir = install_dir_for("/q", bad);
        ASSERT_FALSE(dir) << bad;
        EXPECT_EQ(dir.error().message(),
            std::string("Ferlix组件版本号无效（") + bad + "），无法安装组件。请重新安装Ferlix。");
    }
    // The explicit length keeps the NUL and the "b"; a plain literal would end at "a".
    EXPECT_FALSE(install_dir_for("/q", std::string_view("a\0b", 3)));
    for (const char* near : { "host.pid0", "host", "host.pi", ".host.pid", "1.0.0..." })
        EXPECT_TRUE(install_dir_for("/q", near)) << near;
}

} // namespace
} // namespace ferlix::host
