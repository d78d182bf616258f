// A program that runs the single-instance plug-in on the headless backend.
// As the first instance it records every hand-over, one line each (the
// working directory and the arguments in hex, blank-separated), and ends on
// a hand-over carrying "--quit". Paths come from the environment:
// FERLIX_TEST_RECORD (the record), FERLIX_TEST_READY (written once the loop
// runs), and optionally FERLIX_TEST_EXITING (written at the exit event, after
// the plug-ins) with FERLIX_TEST_EXIT_GATE (then awaited, as a slow Host stop
// would hold the exit).

#include "framework/headless/headless_backend.h"
#include "plugins/single_instance/single_instance.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace ferlix;

std::string env_or_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void append_line(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string hex(const std::string& bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(DIGITS[c >> 4]);
        out.push_back(DIGITS[c & 15]);
    }
    return out;
}

} // namespace

int main()
{
    const std::string record = env_or_empty("FERLIX_TEST_RECORD");
    const std::string ready = env_or_empty("FERLIX_TEST_READY");
    const std::string exiting = env_or_empty("FERLIX_TEST_EXITING");
    const std::string gate = env_or_empty("FERLIX_TEST_EXIT_GATE");

    fw::Context context;
    context.config.product_name = "InstanceTest";
    context.config.identifier = "ai.ferlix.instance-test";

    fw::Builder builder;
    builder.plugin(std::make_unique<plugins::SingleInstance>(
        [record](const fw::App& app, std::vector<std::string> args, std::string cwd) {
            std::string line = hex(cwd);
            bool quit = false;
            for (const auto& arg : args) {
                line += " " + hex(arg);
                quit = quit || arg == "--quit";
            }
            append_line(record, line + "\n");
            if (quit)
                (void)app.exit(0);
        }));
    builder.setup([ready](const fw::App&) -> ferlix::Result<> {
        append_line(ready, "ready\n");
        return {};
    });
    builder.backend(std::make_unique<fw::HeadlessBackend>());

    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "failed to build: %s\n", app.error().message().c_str());
        return 3;
    }
    return app->run([exiting, gate](const fw::App&, const fw::RunEvent& event) {
        if (event.kind != fw::RunEventKind::Exit || exiting.empty())
            return;
        append_line(exiting, "exiting\n");
        std::error_code ec;
        while (!std::filesystem::exists(gate, ec))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}
