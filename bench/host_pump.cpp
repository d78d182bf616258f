// The Host output pump (spawn_host's pump thread writing the web log) against
// a plain loop that reads the same pipe through the same 8192-byte buffer and
// makes the same two writes per line. Prints both times, the ratio and the
// peak memory of the process around each run.
#include "base/clock.h"
#include "host/spawn_host.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ferlix;
using Clock = std::chrono::steady_clock;

// Passed to the line writer as text and used again for the expected log size, so both follow a
// change made here.
constexpr long LINES = 1000000;

long rss_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches the field at the start of the line, so the name should include its colon. atol
        // then skips the padding and stops at the unit: "VmHWM:   5120 kB" gives 5120.
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    // Reached when the field is missing or the status file could not be opened.
    return -1;
}

double run_pump(const std::filesystem::path& dir)
{
    host::RuntimePaths paths;
    paths.node = BENCH_LINE_WRITER;
    // The line writer stands in for node, and this path becomes its first argument, which it reads
    // as the line count. It ignores the web arguments that follow, so the address and port below
    // have no effect on it.
    paths.qel_bin = std::to_string(LINES);
    paths.qel_dir = dir;
    paths.bin_dir = dir / "bin";
    const platform::AppDirs dirs { .resource_dir = std::unexpected(Error("none")),
        .executable = std::unexpected(Error("none")),
        .app_log_dir = dir / "logs" };
    const auto start = Clock::now();
    auto spawned = host::spawn_host(dirs, paths, "127.0.0.1", 41739);
    if (!spawned) {
        std::fprintf(stderr, "spawn_host: %s\n", spawned.error().message().c_str());
        std::exit(1);
    }
    // Returns when the pump has read the whole output and dropped its sender.
    (void)host::wait_sign_in_url(spawned->receiver, real_clock());
    // The clock stops before the child is reaped, as in run_plain_loop, so both times cover
    // process start and the whole output but not the wait.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)spawned->child.wait();
    return seconds;
}

double run_plain_loop(const std::filesystem::path& dir)
{
    (void)platform::create_directories(dir / "logs");
    const auto start = Clock::now();
    auto log = platform::File::open_append(dir / "logs/plain.log");
    auto child = platform::Command(BENCH_LINE_WRITER)
                     .arg(std::to_string(LINES))
                     .set_stdin(platform::Stdio::null())
                     .set_stdout(platform::Stdio::piped())
                     .spawn();
    if (!log || !child)
        std::exit(1);
    auto out = child->take_stdout();
    char buffer[8192];
    std::string pending;
    for (;;) {
        // An error and the end of the output (zero bytes) both end the loop.
        auto n = out->read(buffer);
        if (!n || *n == 0)
            break;
        std::string_view chunk(buffer, *n);
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            // The rest of the chunk has no line end, so it is kept for the next read. A full
            // 8192-byte read from a line start holds 81 lines of 100 bytes and 92 bytes over; the
            // next read then supplies the missing 7 characters and the newline.
            if (nl == std::string_view::npos) {
                pending.append(chunk);
                break;
            }
            if (pending.empty()) {
                (void)log->write_all(chunk.substr(0, nl));
            } else {
                pending.append(chunk.substr(0, nl));
                (void)log->write_all(pending);
                // Without this the next complete line would be appended to the old text and
                // written out with it.
                pending.clear();
            }
            (void)log->write_all("\n");
            // Drops the line and its newline; when nothing is left the inner loop ends and the
            // next read begins.
            chunk.remove_prefix(nl + 1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)child->wait();
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    char templ[] = "/tmp/ferlix-bench-pump-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(templ);
    std::vector<double> pump_times, plain_times;
    long peak_before_pump = 0, peak_after_pump = 0;
    for (int round = 0; round < 5; ++round) {
        // The plain loop runs first, so the peak taken before the pump already includes it, and a
        // higher figure afterwards comes from the pump's run.
        plain_times.push_back(run_plain_loop(dir));
        std::filesystem::remove_all(dir / "logs");
        // VmHWM is a high-water mark that does not fall again by itself, so only the first round
        // can show what the pump added.
        if (round == 0)
            peak_before_pump = rss_kib("VmHWM:");
        pump_times.push_back(run_pump(dir));
        const auto log_size = std::filesystem::file_size(dir / "logs/ferlix-web.log");
        // Checks that the pump lost and added nothing: 1,000,000 lines of 100 bytes make
        // 100,000,000 bytes. A mismatch is reported, but the run goes on.
        if (log_size != static_cast<std::uintmax_t>(LINES) * 100)
            std::fprintf(stderr, "unexpected web log size %ju\n", static_cast<std::uintmax_t>(log_size));
        // The logs are removed after each run, so the size check sees the output of one run.
        std::filesystem::remove_all(dir / "logs");
        if (round == 0)
            peak_after_pump = rss_kib("VmHWM:");
    }
    std::filesystem::remove_all(dir);
    const double pump = median(pump_times);
    const double plain = median(plain_times);
    std::printf("host output pump, %ld lines of 100 bytes (median of 5)\n", LINES);
    std::printf("  plain loop      %.3f s\n", plain);
    std::printf("  pump_host_stdout %.3f s\n", pump);
    std::printf("  ratio pump / plain = %.2f (goal <= 1.2)\n", pump / plain);
    // The last figure is the current resident size (VmRSS), not a peak, so it can be lower than
    // the other two.
    std::printf("  peak RSS before the first pump %ld KiB, after it %ld KiB, now %ld KiB\n", peak_before_pump,
        peak_after_pump, rss_kib("VmRSS:"));
    return 0;
}
