/*
 * Gives a test its own directory on disk and locates shared test data. The constructor creates the
 * directory, write fills it and the destructor deletes the tree.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ferlix::test {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "ferlix-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ must be writable and holds the real name
    // afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const
{
    const auto path = m_path / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::filesystem::path testdata_dir()
{
    std::filesystem::path dir = FERLIX_TESTDATA_DIR_DEFAULT;
    if (const char* env = std::getenv("FERLIX_TESTDATA_DIR"))
        dir = env;
    std::error_code ec;
    // A path that is not a directory, or cannot be checked, becomes empty.
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path {};
}

} // namespace ferlix::test
