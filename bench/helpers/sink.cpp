// The benchmark's reader: reads standard input in large chunks and discards
// it, until BYTES have come, or without BYTES until it is stopped; fails if
// the input ends before, so that a writer that stopped early is not taken
// for a fast one. The benchmark counts what it read from /proc/PID/io.
//   hello_sink [BYTES]
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::uint64_t want = argc > 1 ? std::stoull(argv[1]) : UINT64_MAX;
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t got = 0;
    while (got < want) {
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), want - got));
        const ssize_t n = read(STDIN_FILENO, buffer.data(), ask);
        if (n <= 0) {
            return EXIT_FAILURE;
        }
        got += static_cast<std::uint64_t>(n);
    }
    return EXIT_SUCCESS;
}
