#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

using namespace std;

void hello();

int main()
{
    hello();
    // hello only comes back once standard output has failed.
    return EXIT_FAILURE;
}

void hello()
{
    // One formatted insertion costs far more than five bytes, so each
    // insertion carries a whole block of words instead of a single one.
    // Measured (bench/README.md): 8190-byte writes feed a pipe fastest, larger
    // ones slow it down; files and devices gain from 128 KiB ones.
    static constexpr size_t pipe_words = 1638;
    static constexpr size_t other_words = 26214;
    static constexpr auto block = [] {
        array<char, 5 * other_words> text{};
        auto* at = text.data();
        for (size_t i = 0; i < other_words; ++i) {
            for (const char letter : "hello"sv) {
                *at++ = letter;
            }
        }
        return text;
    }();

    // Unbuffered, each insertion leaves as one write of the whole block, uncopied.
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A socket that is not a stream sends each write as one datagram, which
    // must fit (UDP carries at most 65507 bytes, a small Unix socket buffer
    // less): it gets the pipe's block, which does.
    struct stat out {};
    int type = 0;
    socklen_t type_size = sizeof type;
    const bool opened = fstat(STDOUT_FILENO, &out) == 0;
    const bool pipe = opened && S_ISFIFO(out.st_mode);
    const bool datagrams = opened && S_ISSOCK(out.st_mode) &&
                           getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 &&
                           type != SOCK_STREAM;
    const string_view chunk{block.data(), 5 * (pipe || datagrams ? pipe_words : other_words)};

    // Once a write has failed nothing more can be delivered; stop rather than spin.
    while (cout << chunk) {}
}
