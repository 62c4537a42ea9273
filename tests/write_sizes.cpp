// Opening each kind of output the table names, for the cases that drive the
// program into them.
#include "write_sizes.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace hello_test {
namespace {

// Set-up calls that fail end the case with the error.
void or_fail(bool done, const char* what)
{
    if (!done) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

} // namespace

SocketPair open_output(Target kind)
{
    if (kind == Target::LargePipe) {
        Pipe large = make_pipe();
        or_fail(fcntl(large.write.get(), F_SETPIPE_SZ, static_cast<int>(mib)) >= 0, "F_SETPIPE_SZ");
        return {.ours = std::move(large.read), .theirs = std::move(large.write)};
    }
    if (kind == Target::DevNull || kind == Target::DevZero) {
        return {.ours = Fd(),
                .theirs =
                    open_or_die(kind == Target::DevNull ? "/dev/null" : "/dev/zero", O_WRONLY)};
    }
    if (kind == Target::RegularFile || kind == Target::AppendedFile) {
        Fd file = temporary_file();
        or_fail(kind == Target::RegularFile || fcntl(file.get(), F_SETFL, O_APPEND) == 0,
                "F_SETFL O_APPEND");
        return {.ours = Fd(), .theirs = std::move(file)};
    }
    if (kind == Target::StreamSocket || kind == Target::DatagramSocket) {
        return make_socketpair(kind == Target::StreamSocket ? SOCK_STREAM : SOCK_DGRAM);
    }
    if (kind == Target::Tcp) {
        SocketPair tcp = make_tcp_pair();
        // Left to grow, its buffers would hold more than a mebibyte read frees.
        const auto buffer = static_cast<int>(64 * kib);
        for (const int end : {tcp.ours.get(), tcp.theirs.get()}) {
            for (const int side : {SO_SNDBUF, SO_RCVBUF}) {
                or_fail(setsockopt(end, SOL_SOCKET, side, &buffer, sizeof buffer) == 0,
                        "setsockopt");
            }
        }
        return tcp;
    }
    return {};
}

} // namespace hello_test
