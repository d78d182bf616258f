/*
 * Inspects the X display by running command-line tools through the shell. command_output does the
 * running; find_windows and window_geometry parse its text, while screenshot drops it because the
 * tool writes the picture itself. The tools' error output is discarded, so a failure shows up as
 * empty text.
 */
#include "support/x_display.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace ferlix::test {

std::string command_output(const std::string& command_line)
{
    // The deleter closes the pipe on return and waits for the command to end; its exit status is
    // not kept.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command_line.c_str(), "r"), &pclose);
    if (!pipe)
        return {};
    std::string out;
    std::array<char, 4096> buffer {};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

std::vector<std::string> find_windows(const std::string& search_args)
{
    std::istringstream lines(command_output("xdotool search " + search_args + " 2>/dev/null"));
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

std::optional<XGeometry> window_geometry(const std::string& window_id)
{
    const auto out = command_output("xdotool getwindowgeometry --shell " + window_id + " 2>/dev/null");
    if (out.empty())
        return std::nullopt;
    // Fields whose key never appears stay 0.
    XGeometry g;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const auto key = line.substr(0, eq);
        // "WIDTH=800" splits at the equals sign into the key WIDTH and the value 800.
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X")
            g.x = value;
        else if (key == "Y")
            g.y = value;
        else if (key == "WIDTH")
            g.width = value;
        else if (key == "HEIGHT")
            g.height = value;
    }
    return g;
}

std::filesystem::path screenshot(const std::string& name)
{
    const auto dir = std::filesystem::path(FERLIX_BINARY_DIR) / "artefacts";
    // Made first because the command below writes straight into this directory.
    std::filesystem::create_directories(dir);
    const auto path = dir / (name + ".png");
    (void)command_output("import -window root '" + path.string() + "' 2>/dev/null");
    return path;
}

} // namespace ferlix::test
