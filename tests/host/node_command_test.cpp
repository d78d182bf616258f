/*
 * Checks how the search path for Node is put together and which program, environment and flags a
 * prepared command carries. The first test passes the shell's PATH in as a value, while the second
 * sets it in the process environment, from where node_command picks it up.
 */
#include "../platform/test_env.h"

#include "host/node_command.h"

#include <gtest/gtest.h>

namespace ferlix::host {
namespace {

RuntimePaths runtime(std::string bin_dir, std::string node)
{
    return RuntimePaths { .node = node,
        .qel_bin = "/rt/qel/lib/bin.js",
        .qel_dir = "/rt/qel",
        .bin_dir = bin_dir,
        .components_dir = "/rt/ferlix",
        .runtime_json = "" };
}

TEST(NodeCommand, SearchPathByThePosixRule)
{
    // The order is bin_dir, the directory of node, then the shell's path unchanged, empty entries
    // and quotes included. A bare "node" has no directory and adds nothing. An unset path adds no
    // colon, but an empty one leaves a trailing colon. A colon inside bin_dir or node's directory
    // cannot be expressed in a PATH, so the whole result is empty.
    const struct {
        std::string bin_dir;
        std::string node;
        std::optional<std::string> shell_path;
        std::string composed;
    } cases[] = {
        { "/rt/bin", "/opt/node/bin/node", "/usr/bin:/bin", "/rt/bin:/opt/node/bin:/usr/bin:/bin" },
        { "/rt/bin", "/opt/node/bin/node", std::nullopt, "/rt/bin:/opt/node/bin" },
        { "/rt/bin", "node", "/usr/bin", "/rt/bin:/usr/bin" },
        { "/rt/bin", "/n/node", "", "/rt/bin:/n:" },
        { "/rt/bin", "/n/node", "/a::/b", "/rt/bin:/n:/a::/b" },
        { "/rt/bin", "/n/node", "\"/q;uoted\"", "/rt/bin:/n:\"/q;uoted\"" },
        { "/odd:rt/bin", "/n/node", "/usr/bin", "" },
        { "/rt/bin", "/od:d/node", "/usr/bin", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose_search_path(runtime(c.bin_dir, c.node), c.shell_path), c.composed)
            << c.bin_dir << " " << c.node;
}

TEST(NodeCommand, PreparedStartSetsTheNodeEnvironment)
{
    test::ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin").set("NODE_ENV", "development").set("npm_config_update_notifier", "true");
    const auto command = node_command(runtime("/rt/bin", "/opt/node/bin/node"));
    EXPECT_EQ(command.program(), "/opt/node/bin/node");
    EXPECT_TRUE(command.arguments().empty());
    using Env = std::vector<std::pair<std::string, std::string>>;
    // The comparison is on a vector of pairs, so the order of the variables counts too. The
    // inherited "development" and "true" must be overridden.
    EXPECT_EQ(command.environment(),
        (Env { { "PATH", "/rt/bin:/opt/node/bin:/usr/bin:/bin" }, { "FERLIX_NODE", "/opt/node/bin/node" },
            { "FERLIX_QEL_BIN", "/rt/qel/lib/bin.js" }, { "npm_config_update_notifier", "false" },
            { "NODE_ENV", "production" } }));
    EXPECT_EQ(command.flags(), platform::CREATE_NO_WINDOW);
}

} // namespace
} // namespace ferlix::host
