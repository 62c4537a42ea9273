// Opening each kind of output the table names, for the cases that give the
// program one.
#include "outputs.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>

#include <algorithm>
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

void set_option(int fd, int option, const void* value, socklen_t size)
{
    or_fail(setsockopt(fd, SOL_SOCKET, option, value, size) == 0, "setsockopt");
}

Opened from(Pipe pipe)
{
    return {.ours = std::move(pipe.read), .theirs = std::move(pipe.write)};
}

Opened from(SocketPair pair)
{
    return {.ours = std::move(pair.ours), .theirs = std::move(pair.theirs)};
}

Opened file_for(bool append)
{
    Fd written = temporary_file();
    or_fail(!append || fcntl(written.get(), F_SETFL, O_APPEND) == 0, "F_SETFL O_APPEND");
    Fd read_back(fcntl(written.get(), F_DUPFD_CLOEXEC, 0));
    or_fail(read_back.get() >= 0, "F_DUPFD_CLOEXEC");
    return {.ours = std::move(read_back), .theirs = std::move(written)};
}

Opened pty_for(Group group)
{
    Pty pty = make_pty();
    if (group != Group::Leader) {
        termios modes{};
        or_fail(tcgetattr(pty.slave.get(), &modes) == 0, "tcgetattr");
        modes.c_lflag |= TOSTOP;
        or_fail(tcsetattr(pty.slave.get(), TCSANOW, &modes) == 0, "tcsetattr");
    }
    return {.ours = std::move(pty.master),
            .theirs = std::move(pty.slave),
            .terminal = pty.name,
            .group = group};
}

Opened tcp()
{
    SocketPair pair = make_tcp_pair();
    // Left to grow, its buffers would hold more than a mebibyte read frees.
    const auto buffer = static_cast<int>(64 * kib);
    for (const int end : {pair.ours.get(), pair.theirs.get()}) {
        for (const int side : {SO_SNDBUF, SO_RCVBUF}) {
            set_option(end, side, &buffer, sizeof buffer);
        }
    }
    return from(std::move(pair));
}

Opened open_kind(Output output)
{
    switch (output) {
    case Output::Pipe:
        return from(make_pipe());
    case Output::LargePipe: {
        Pipe large = make_pipe();
        or_fail(fcntl(large.write.get(), F_SETPIPE_SZ, static_cast<int>(mib)) >= 0, "F_SETPIPE_SZ");
        return from(std::move(large));
    }
    case Output::NonBlockingPipe:
        // The flag belongs to the pipe, so the child's descriptor is non-blocking too.
        return from(make_pipe(O_NONBLOCK));
    case Output::PacketPipe:
        return from(make_pipe(O_DIRECT));
    case Output::DevNull:
        return {.theirs = open_or_die("/dev/null", O_WRONLY)};
    case Output::DevZero:
        return {.theirs = open_or_die("/dev/zero", O_WRONLY)};
    case Output::DevFull:
        return {.theirs = open_or_die("/dev/full", O_WRONLY)};
    case Output::Closed:
        return {};
    case Output::RegularFile:
        return file_for(false);
    case Output::AppendedFile:
        return file_for(true);
    case Output::Terminal:
        return pty_for(Group::Leader);
    case Output::BackgroundTerminal:
        return pty_for(Group::Background);
    case Output::OrphanedTerminal:
        return pty_for(Group::Orphaned);
    case Output::StreamSocket:
        return from(make_socketpair(SOCK_STREAM));
    case Output::Tcp:
        return tcp();
    case Output::DatagramSocket:
        return from(make_socketpair(SOCK_DGRAM));
    case Output::SeqPacketSocket:
        return from(make_socketpair(SOCK_SEQPACKET));
    case Output::Udp:
        return from(make_udp_pair());
    }
    throw std::logic_error("an output the table lacks");
}

} // namespace

std::vector<Destination> rows_of(std::initializer_list<Output> outputs)
{
    std::vector<Destination> rows;
    for (const Output output : outputs) {
        rows.push_back(row_of(output));
    }
    return rows;
}

std::vector<Destination> counted()
{
    std::vector<Destination> rows;
    std::copy_if(destinations.begin(), destinations.end(), std::back_inserter(rows),
                 [](const Destination& row) { return row.block != 0; });
    return rows;
}

void Opened::give(Options& options) const
{
    if (terminal.empty()) {
        options.out = theirs.get();
    } else {
        options.terminal = terminal;
        options.group = group;
    }
}

Opened open_output(Output output, SocketTuning tuning)
{
    Opened opened_output = open_kind(output);
    if (tuning.send_buffer != 0) {
        set_option(opened_output.theirs.get(), SO_SNDBUF, &tuning.send_buffer,
                   sizeof tuning.send_buffer);
    }
    if (tuning.send_timeout.count() != 0) {
        const auto us = std::chrono::microseconds(tuning.send_timeout).count();
        const timeval timeout{.tv_sec = us / 1'000'000, .tv_usec = us % 1'000'000};
        set_option(opened_output.theirs.get(), SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    return opened_output;
}

Started::Started(Output kind, SocketTuning tuning, Options options)
    : output(open_output(kind, tuning)), run([&] {
          output.give(options);
          return options;
      }())
{
    output.theirs.reset();
}

} // namespace hello_test
