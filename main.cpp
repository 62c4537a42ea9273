#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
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
    // insertion writes a whole block of words instead of a single one. Each
    // kind of output gets the block that keeps up with yes(1) wherever the
    // reader runs: larger ones win with the reader on the writer's CPU but
    // fall behind with it on another (bench/README.md has the runs, the
    // manual page the sizes).
    static constexpr size_t pipe_words = 1638;
    static constexpr size_t stream_words = 3276;
    static constexpr size_t datagram_words = 6553;
    static constexpr size_t other_words = 52428;
    // A block that starts on a page boundary stalls the kernel's copy into a
    // Unix stream socket (bench/README.md, the placement sweep); 448 words put
    // its start 2240 bytes into a page, on a cache line, far from either end.
    static constexpr size_t lead_words = 448;
    alignas(4096) static constexpr auto repetition = [] {
        array<char, 5 * (lead_words + other_words)> text{};
        // A word a turn: Clang's constant evaluator counts its steps, and a
        // letter a turn passes its limit on a block this large.
        for (auto* at = text.data(); at != text.data() + text.size(); at += 5) {
            at[0] = 'h';
            at[1] = 'e';
            at[2] = 'l';
            at[3] = 'l';
            at[4] = 'o';
        }
        return text;
    }();

    // Unbuffered, each insertion leaves as one write of the whole block, uncopied.
    setvbuf(stdout, nullptr, _IONBF, 0);

    // A closed standard output is of no kind, and gets the large block.
    struct stat out {};
    const mode_t kind = fstat(STDOUT_FILENO, &out) == 0 ? out.st_mode : 0;
    int type = SOCK_STREAM;
    int send_buffer = 0;
    if (S_ISSOCK(kind)) {
        socklen_t size = sizeof type;
        getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &type, &size);
        size = sizeof send_buffer;
        getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &send_buffer, &size);
    }
    size_t words = S_ISFIFO(kind) ? pipe_words : S_ISSOCK(kind) ? stream_words : other_words;
    size_t lead = lead_words;
    const bool direct =
        (S_ISFIFO(kind) || S_ISREG(kind)) && (fcntl(STDOUT_FILENO, F_GETFL) & O_DIRECT) != 0;
    // A packet-mode pipe cuts a write into packets of PIPE_BUF bytes and its
    // reader takes one packet per read, so a block must fit one, as a datagram.
    if (S_ISFIFO(kind) && direct) {
        words = PIPE_BUF / 5;
    }
    // Direct I/O into a file takes only writes from a page boundary of whole
    // pages, and the offset must stay on one: so the block starts at a page
    // and is the most whole pages and words (4096 words, five pages) that
    // the large block holds.
    if (S_ISREG(kind) && direct) {
        words = other_words / 4096 * 4096;
        lead = 0;
    }
    // A socket that is not a stream sends each write as one datagram. A Unix
    // one refuses a datagram longer than its send buffer less 32 bytes; the
    // block stays within what UDP carries.
    if (type != SOCK_STREAM) {
        words = min(datagram_words, static_cast<size_t>(max(send_buffer - 32, 5)) / 5);
    }
    const string_view block{repetition.data() + 5 * lead, 5 * words};

    // Once a write has failed nothing more can be delivered; stop rather than spin.
    while (cout << block) {}
}
