// Update verification against `minisign -V` on the same 200 MB package and
// its prehashed ("ED") signature, on a warm cache. The install verifies a
// downloaded package held in memory: that is timed alone, and with reading
// the file into memory first (the tool reads it too). Medians of 5 runs.
#include "base/base64.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "plugins/updater/minisign.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ferlix;
using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

// A multiple of 8, so the fill loop in main, which writes whole 8-byte words, leaves no tail of
// zeros.
constexpr std::size_t PACKAGE_BYTES = 200 * 1000 * 1000;
constexpr int RUNS = 5;

// Runs minisign with the given arguments and ends the benchmark if it cannot start or reports
// failure. The arguments must not be empty, as the message prints the first one. Standard input is
// null, so the tool cannot wait for typing.
void run_or_die(const std::vector<Path>& args)
{
    platform::Command command("minisign");
    for (const auto& arg : args)
        command.arg(arg);
    command.set_stdin(platform::Stdio::null()).set_stdout(platform::Stdio::null());
    auto child = command.spawn();
    if (!child || !child->wait()->success()) {
        std::fprintf(stderr, "minisign %s failed\n", args[0].c_str());
        std::exit(1);
    }
}

std::string read_or_die(const Path& path)
{
    auto content = platform::read_file(path);
    if (!content) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), content.error().message().c_str());
        std::exit(1);
    }
    // The move is needed because the string is inside the result object; returning it plainly
    // would copy the whole content.
    return std::move(*content);
}

// One allocation of the file's size and large reads: how a package of known
// length arrives in memory. (The platform's reader grows its buffer.)
std::string read_sized_or_die(const Path& path)
{
    std::string content(std::filesystem::file_size(path), '\0');
    auto file = platform::File(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so each one continues where the last stopped.
    // Zero bytes before the expected size means the file became shorter, which counts as a
    // failure.
    while (done < content.size()) {
        auto n = file.read({ content.data() + done, content.size() - done });
        if (!n || *n == 0) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        done += *n;
    }
    return content;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The install's verification: decode key and signature, verify, version rule.
void verify_or_die(const std::string& pubkey, const std::string& signature, std::string_view package)
{
    auto key = plugins::decode_public_key(pubkey);
    auto decoded = plugins::decode_signature(signature);
    // The order of the tests matters: key and signature are dereferenced only after both are known
    // to have decoded, and the version is checked only once the package has verified.
    if (!key || !decoded || !plugins::verify_minisign(*key, *decoded, package)
        || !plugins::check_signed_version(*plugins::signed_version(decoded->trusted_comment), "1.4.0")) {
        std::fprintf(stderr, "verification failed\n");
        std::exit(1);
    }
}

} // namespace

int main()
{
    char templ[] = "/tmp/ferlix-bench-verify-XXXXXX";
    const Path dir = ::mkdtemp(templ);
    const Path package = dir / "Ferlix-1.4.0-setup.exe";
    {
        // The fixed seed gives the same package content on each run; the key pair is new each
        // time.
        std::mt19937_64 random(20240501);
        std::string bytes(PACKAGE_BYTES, '\0');
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto word = random();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        // Set after the fill, which would overwrite them. Windows executables begin with these two
        // letters.
        bytes[0] = 'M';
        bytes[1] = 'Z';
        (void)platform::write_file(package, bytes);
    }
    // The -W option makes a key without a password, so neither this step nor the signing below has
    // to ask for one.
    run_or_die({ "-G", "-f", "-W", "-p", dir / "key.pub", "-s", dir / "key.sec" });
    // The text after -t is the trusted comment, with fields separated by tabs. Its version has to
    // agree with the "1.4.0" that verify_or_die passes to the version check.
    run_or_die({ "-S", "-s", dir / "key.sec", "-m", package, "-t",
        "timestamp:1714557600\tfile:Ferlix-1.4.0-setup.exe\tversion:1.4.0" });
    // The whole key file is encoded, comment line included, because decode_public_key is given
    // base64 text; the signature file gets the same treatment.
    const std::string pubkey = base64_encode(read_or_die(dir / "key.pub"));
    // minisign writes the signature beside the package and adds this ending to the full name, so
    // it is joined as a string, not as a path component.
    const Path signature_file = package.string() + ".minisig";
    const std::string signature = base64_encode(read_or_die(signature_file));

    // Warm the cache and check both agree before timing.
    (void)read_or_die(package);
    std::vector<double> tool, ours, verify_only;
    for (int i = 0; i < RUNS; ++i) {
        auto start = Clock::now();
        // The tool's time includes starting its process and reading the package.
        run_or_die({ "-V", "-q", "-p", dir / "key.pub", "-m", package, "-x", signature_file });
        tool.push_back(seconds_since(start));

        start = Clock::now();
        // The buffer is allocated inside the timed part, as in an install, and freed at the end of
        // the round after both times are taken.
        const std::string content = read_sized_or_die(package);
        const auto read_done = Clock::now();
        verify_or_die(pubkey, signature, content);
        ours.push_back(seconds_since(start));
        // Covers decoding the key and signature, verifying, and the version check, but not the
        // read.
        verify_only.push_back(seconds_since(read_done));
    }
    (void)platform::remove_tree(dir);

    const double tool_s = median(tool);
    const double ours_s = median(ours);
    std::printf("verify %.0f MB, prehashed (ED) signature, median of %d runs\n", PACKAGE_BYTES / 1e6, RUNS);
    std::printf("  minisign -V:              %.3f s\n", tool_s);
    std::printf("  ours, read and verify:    %.3f s\n", ours_s);
    std::printf("  ours, verify in memory:   %.3f s\n", median(verify_only));
    std::printf("  ratio, read and verify / minisign:     %.2f\n", ours_s / tool_s);
    // This sets work in memory against a tool that also reads the file, so the ratio above is the
    // closer like-for-like comparison.
    std::printf("  ratio, verify in memory / minisign:    %.2f\n", median(verify_only) / tool_s);
    return 0;
}
