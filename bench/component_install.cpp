// Component install (ensure_components) against `cp -r` of the same tree, on
// a warm cache. The tree is shaped like a Node node_modules folder: about
// 20,000 files and 200 MB in nested packages. Prints both times and the ratio.
#include "host/components.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ferlix;
using Path = std::filesystem::path;
using Clock = std::chrono::steady_clock;

// Running totals for the generated tree. write_random adds to them, make_tree uses the file count
// to decide when to stop, and main prints both.
struct TreeSize {
    long files = 0;
    long long bytes = 0;
};

// Built with snprintf: GCC 12 at -O3 warns falsely on chains of string +.
std::string numbered(const char* format, int a, int b = 0)
{
    char name[64];
    // The result is cut at 63 characters plus the terminator. A format with a single %d simply
    // ignores b, which is how "m%d.js" and "pkg-%d" are used.
    std::snprintf(name, sizeof name, format, a, b);
    return name;
}

void write_random(const Path& path, std::size_t size, std::mt19937& random, TreeSize& total)
{
    std::string content(size, '\0');
    // The characters run from the space (32) to 'y' (121), so each takes one byte and the file is
    // exactly size bytes long.
    for (auto& c : content)
        c = static_cast<char>(' ' + random() % 90);
    (void)platform::write_file(path, content);
    ++total.files;
    total.bytes += static_cast<long long>(size);
}

// A package: manifest, readme, licence, sources in nested folders, sometimes
// a bundle, sometimes packages of its own one level down.
void make_package(const Path& dir, int depth, std::mt19937& random, TreeSize& total)
{
    // Both ends are included. The manifest below takes an eighth of a draw, so it is 37 to 1125
    // bytes long.
    std::uniform_int_distribution<std::size_t> small(300, 9000);
    (void)platform::create_directories(dir / "lib/internal/util");
    write_random(dir / "package.json", small(random) / 8, random, total);
    write_random(dir / "README.md", small(random), random, total);
    write_random(dir / "LICENSE", 1100, random, total);
    // Gives 10 to 49 source files, dealt in turn over the three folders: m0.js goes to lib, m1.js
    // to lib/internal, m2.js to lib/internal/util, m3.js to lib again.
    const int sources = 10 + static_cast<int>(random() % 40);
    for (int i = 0; i < sources; ++i) {
        const char* sub = i % 3 == 0 ? "lib" : i % 3 == 1 ? "lib/internal" : "lib/internal/util";
        write_random(dir / sub / numbered("m%d.js", i), small(random), random, total);
    }
    // About one package in twelve gets a bundle of 800,000 to 3,799,999 bytes, so a few files
    // carry much of the tree's size.
    if (random() % 12 == 0) {
        (void)platform::create_directories(dir / "dist");
        write_random(dir / "dist/bundle.min.js", 800000 + random() % 3000000, random, total);
    }
    // Packages at depth 0, 1 and 2 may nest, so the deepest possible one is at depth 3. There the
    // depth test fails first and no random number is drawn; adding, removing or reordering draws
    // changes everything generated afterwards.
    if (depth < 3 && random() % 4 == 0) {
        const int nested = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < nested; ++i)
            make_package(dir / "node_modules" / numbered("dep-%d-%d", depth, i), depth + 1, random, total);
    }
}

TreeSize make_tree(const Path& root)
{
    // The fixed seed gives the same tree on each run with the same standard library, so times from
    // different runs can be compared.
    std::mt19937 random(20240611);
    TreeSize total;
    (void)platform::create_directories(root / "plugins");
    int package = 0;
    // The count is tested between top-level packages, so the tree ends somewhat above 20,000
    // files, by what the last package and its nested ones add.
    while (total.files < 20000)
        make_package(root / "node_modules" / numbered("pkg-%d", package++), 0, random, total);
    return total;
}

// The target must not exist yet: cp -r would otherwise copy the source into it as a subfolder. The
// time includes starting the process.
double run_cp(const Path& source, const Path& target)
{
    const auto start = Clock::now();
    auto child = platform::Command("cp").arg("-r").arg(source).arg(target).spawn();
    if (!child || !child->wait()->success()) {
        std::fprintf(stderr, "cp -r failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_install(const host::RuntimePaths& paths, const Path& install_dir)
{
    const auto start = Clock::now();
    auto installed = host::ensure_components(paths, install_dir);
    if (!installed) {
        std::fprintf(stderr, "ensure_components: %s\n", installed.error().message().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order is kept. The list must not be empty; with five values the
// result is index 2, the third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char templ[] = "/tmp/ferlix-bench-install-XXXXXX";
    const Path dir = ::mkdtemp(templ);
    const Path source = dir / "runtime/ferlix";
    const TreeSize size = make_tree(source);
    std::printf("component install: %ld files, %.0f MB\n", size.files, static_cast<double>(size.bytes) / 1e6);

    host::RuntimePaths paths;
    paths.components_dir = source;
    paths.runtime_json = "{\"ferlix\": \"0.3.0\"}";
    const Path install_dir = dir / "qel/ferlix-app/0.3.0";

    // One untimed round of each warms the cache and the allocator.
    run_cp(source, dir / "cp-copy");
    run_install(paths, install_dir);
    std::vector<double> cp_times, install_times;
    for (int round = 0; round < 5; ++round) {
        // Both targets go before each round, outside the timed parts, so each side writes a fresh
        // tree. The sync calls push out pending writes first, so that one step's write-back is not
        // charged to the next.
        std::filesystem::remove_all(dir / "cp-copy");
        std::filesystem::remove_all(dir / "qel");
        ::sync();
        cp_times.push_back(run_cp(source, dir / "cp-copy"));
        ::sync();
        install_times.push_back(run_install(paths, install_dir));
    }
    std::filesystem::remove_all(dir);
    const double cp = median(cp_times);
    const double install = median(install_times);
    std::printf("  cp -r              %.3f s (median of 5)\n", cp);
    std::printf("  ensure_components  %.3f s (median of 5)\n", install);
    // Below 1 the install is faster: 0.4 s against 1.0 s prints 0.40. The goal is only printed and
    // does not affect the exit status.
    std::printf("  ratio install / cp -r = %.2f (goal <= 0.5)\n", install / cp);
    return 0;
}
