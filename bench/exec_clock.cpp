// The start of a start-up measurement: prints "exec <ms>" on CLOCK_MONOTONIC
// (the clock of minimal_webview and of the shell's FERLIX_BENCH_REPORT) and
// becomes PROGRAM, so the time taken includes loading its libraries.
//
//   bench_exec_clock PROGRAM [ARGS...]

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::printf("exec %lld\n", static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    std::fflush(stdout);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "bench_exec_clock: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
