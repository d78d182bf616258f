#pragma once
// The X display of the tests that need one (Xvfb under scripts/test.sh),
// looked at from outside with xdotool and ImageMagick.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferlix::test {

// Runs a shell command line and returns its standard output ("" on failure).
std::string command_output(const std::string& command_line);

// X window ids (decimal) from `xdotool search` with these arguments.
std::vector<std::string> find_windows(const std::string& search_args);

struct XGeometry {
    int x { 0 }, y { 0 }, width { 0 }, height { 0 };
};
std::optional<XGeometry> window_geometry(const std::string& window_id);

// A picture of the whole screen in the build tree's "artefacts" directory.
std::filesystem::path screenshot(const std::string& name);

} // namespace ferlix::test
