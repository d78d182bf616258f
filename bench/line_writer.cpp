// bench_line_writer [LINES [ignored...]]: writes LINES (default 1,000,000) lines of 100
// bytes to standard output as fast as the pipe takes them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Started as a Host it also gets "web --host H --port P": the count is
    // the first argument.
    long lines = 1000000;
    if (argc > 1 && argv[1][0] != '\0' && std::strspn(argv[1], "0123456789") == std::strlen(argv[1]))
        lines = std::atol(argv[1]);
    std::string line = "GET /api/v1/items?page=42 200 12ms " + std::string(64, 'x');
    line.resize(99);
    line += '\n';
    std::string chunk;
    for (int i = 0; i < 640; ++i)
        chunk += line;
    const long per_chunk = 640;
    for (long written = 0; written < lines;) {
        const long count = std::min(per_chunk, lines - written);
        const char* data = chunk.data();
        std::size_t left = static_cast<std::size_t>(count) * line.size();
        while (left > 0) {
            const ssize_t n = ::write(1, data, left);
            if (n <= 0)
                return 1;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        written += count;
    }
    return 0;
}
