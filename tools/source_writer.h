#pragma once
// Shared pieces of the build-time generators: C++ literals for bytes and
// texts, and writing the generated file so a failed run leaves none behind.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferlix::tools {

inline std::optional<std::vector<std::uint8_t>> read_binary(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return data;
}

// Appends each part in turn, without temporaries in between.
inline void append_all(std::string& out, std::initializer_list<std::string_view> parts)
{
    for (const auto part : parts)
        out.append(part);
}

// A string literal that holds `text` byte for byte.
inline std::string cpp_string_literal(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Octal escapes end after three digits, so a following digit
            // cannot run into them as it would with \x.
            char buffer[5];
            std::snprintf(buffer, sizeof buffer, "\\%03o", byte);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The body of a byte array initialiser, sixteen bytes a line.
inline std::string cpp_byte_list(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 6 + bytes.size() / 16 * 5);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        char buffer[6];
        std::snprintf(buffer, sizeof buffer, "0x%02x,", bytes[i]);
        out += buffer;
    }
    return out + "\n";
}

// Splits "a::b::name" into "a::b" and "name".
inline std::pair<std::string, std::string> split_qualified(std::string_view qualified)
{
    const auto at = qualified.rfind("::");
    if (at == std::string_view::npos)
        return { "", std::string(qualified) };
    return { std::string(qualified.substr(0, at)), std::string(qualified.substr(at + 2)) };
}

// Writes beside the target and renames, so readers never see half a file.
inline bool write_file_atomically(const std::filesystem::path& path, std::string_view content)
{
    const auto temporary = std::filesystem::path(path.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace ferlix::tools
