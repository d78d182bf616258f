#include "plugins/updater/installer.h"

#include "platform/error_text.h"
#include "platform/files.h"

#include <sodium.h>

namespace ferlix::plugins {

namespace {

// substr shortens the range when data is smaller than the prefix, so short or empty input compares
// unequal instead of reading past the end.
bool starts_with_bytes(std::string_view data, std::string_view prefix)
{
    return data.substr(0, prefix.size()) == prefix;
}

// An empty result means no switch; Parameters::add drops it without leaving a double space.
std::string_view mode_switch_nsis(InstallMode mode)
{
    switch (mode) {
    case InstallMode::Passive: return "/P";
    case InstallMode::Quiet: return "/S";
    case InstallMode::BasicUi: return "";
    }
    return "";
}

std::string_view mode_switch_msi(InstallMode mode)
{
    switch (mode) {
    case InstallMode::Passive: return "/passive";
    case InstallMode::Quiet: return "/quiet";
    case InstallMode::BasicUi: return "/qb+";
    }
    return "";
}

// Joins the non-empty parts by single spaces.
class Parameters {
public:
    // Appends text as it is, so quoting must be done beforehand. An empty application argument
    // survives only because the quoting functions turn it into quote marks.
    void add(std::string_view part)
    {
        if (part.empty())
            return;
        if (!m_text.empty())
            m_text += ' ';
        m_text += part;
    }
    // Moves the text out, so it should be the last call on the object.
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

} // namespace

// Judges by content, not by file name. A bare "PK" is not enough for Zip, and anything unmatched,
// empty input included, yields nullopt.
std::optional<PackageKind> package_kind(std::string_view package)
{
    using namespace std::string_view_literals;
    if (starts_with_bytes(package, "MZ"sv))
        return PackageKind::Nsis;
    if (starts_with_bytes(package, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv))
        return PackageKind::Msi;
    if (starts_with_bytes(package, "PK\x03\x04"sv) || starts_with_bytes(package, "PK\x05\x06"sv)
        || starts_with_bytes(package, "PK\x07\x08"sv) || starts_with_bytes(package, "PK00PK\x03\x04"sv))
        return PackageKind::Zip;
    return std::nullopt;
}

// Backslashes are held back until the next character is known, since they need doubling only
// before a quote mark. A slash also forces quoting, so /S becomes "/S".
std::string quote_nsis_argument(std::string_view argument)
{
    const bool quoted = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quoted)
        out += '"';
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the pending backslashes and adds one to escape the quote: a\"b becomes
            // a\\\"b.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    if (quoted) {
        out.append(backslashes * 2, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

// The result is placed inside the quoted LAUNCHAPPARGS value, where msiexec reads two quote marks
// as one literal mark. Wrapping therefore takes two marks on each side, and a mark within the
// argument becomes four.
std::string quote_msi_launch_argument(std::string_view argument)
{
    if (argument.empty())
        return "\"\"\"\"";
    if (argument.find_first_of(" \"") == std::string_view::npos)
        return std::string(argument);
    std::string escaped;
    for (const char c : argument) {
        if (c == '"')
            escaped += "\"\"\"\"";
        else
            escaped += c;
    }
    // For an option with a value only the part after the first equals sign is wrapped: --dir=a b
    // becomes --dir=""a b"". Without the leading dash the whole argument is wrapped.
    const auto equals = escaped.find('=');
    if (escaped.starts_with('-') && equals != std::string::npos)
        return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
    return "\"\"" + escaped + "\"\"";
}

// Order matters: the application's arguments follow /ARGS. Quiet mode with restart and the
// arguments --x and a b gives /S /UPDATE /R /ARGS --x "a b", then any installer arguments.
std::string nsis_parameters(const HandOverArgs& args)
{
    Parameters parameters;
    parameters.add(mode_switch_nsis(args.mode));
    parameters.add("/UPDATE");
    if (args.restart && args.mode != InstallMode::BasicUi)
        parameters.add("/R");
    if (args.restart) {
        parameters.add("/ARGS");
        for (const auto& arg : args.shell_args)
            parameters.add(quote_nsis_argument(arg));
    }
    for (const auto& arg : args.installer_args)
        parameters.add(arg);
    return parameters.take();
}

std::string msi_parameters(const std::filesystem::path& msi_file, const HandOverArgs& args)
{
    Parameters parameters;
    parameters.add("/i");
    parameters.add("\"" + msi_file.string() + "\"");
    parameters.add(mode_switch_msi(args.mode));
    parameters.add("/promptrestart");
    for (const auto& arg : args.installer_args)
        parameters.add(arg);
    if (args.restart) {
        parameters.add("AUTOLAUNCHAPP=True");
        // Joined separately because all the arguments form one property value: a and b c give
        // LAUNCHAPPARGS="a ""b c""". With none, the value is an empty pair of quotes.
        std::string launch_args;
        for (const auto& arg : args.shell_args) {
            if (!launch_args.empty())
                launch_args += ' ';
            launch_args += quote_msi_launch_argument(arg);
        }
        parameters.add("LAUNCHAPPARGS=\"" + launch_args + "\"");
    }
    return parameters.take();
}

std::string msiexec_program(const std::optional<std::string>& system_root)
{
    if (!system_root)
        return "msiexec.exe";
    // Appended, not joined: a join would make "C:" the drive-relative
    // "C:System32\msiexec.exe".
    return *system_root + "\\System32\\msiexec.exe";
}

Result<std::filesystem::path> create_update_work_dir(
    const std::filesystem::path& parent, std::string_view product_name, std::string_view version)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = std::string(product_name) + "-" + std::string(version) + "-updater-";
    if (sodium_init() < 0)
        return fail("no source of random numbers for the update work directory");
    // create_directory returns false without an error when the directory already exists, so the
    // loop draws a new name. A returned directory was therefore created by this call. Other
    // failures, such as a missing parent, end the loop.
    for (;;) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
        const auto dir = parent / name;
        std::error_code error;
        if (std::filesystem::create_directory(dir, error))
            return dir;
        if (error)
            return fail(platform::system_error(error.value()));
    }
}

// Every kind except Msi gets .exe, Zip included.
std::string installer_file_name(std::string_view product_name, std::string_view version, PackageKind kind)
{
    return std::string(product_name) + "-" + std::string(version) + "-installer"
        + (kind == PackageKind::Msi ? ".msi" : ".exe");
}

// Takes the first match in listing order and does not enter subdirectories. The kind comes from
// the extension, compared exactly, not from the file's bytes.
Result<std::pair<std::filesystem::path, PackageKind>> find_installer_in(const std::filesystem::path& dir)
{
    auto entries = platform::list_directory(dir);
    if (!entries)
        return fail(entries.error());
    for (const auto& entry : *entries) {
        if (entry.kind != platform::EntryKind::File)
            continue;
        const auto extension = entry.name.extension().string();
        if (extension == ".exe")
            return std::pair { dir / entry.name, PackageKind::Nsis };
        if (extension == ".msi")
            return std::pair { dir / entry.name, PackageKind::Msi };
    }
    return fail(std::string(BINARY_NOT_IN_ARCHIVE));
}

} // namespace ferlix::plugins
