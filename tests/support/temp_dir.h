#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.

#include <filesystem>
#include <string_view>

namespace ferlix::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    // Writes `content` to `relative`, creating parent directories.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;

private:
    std::filesystem::path m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The shared conformance data folder, or empty (with the test skipped by the
// caller) when this clone has none.
std::filesystem::path testdata_dir();

} // namespace ferlix::test
