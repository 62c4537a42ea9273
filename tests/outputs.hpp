// The suite's one table of what standard output can be, with the block the
// program writes into each, and the one file that opens them: every output
// a case gives the program, and every input, is opened through what is
// declared here. The manual page's case holds the page against the blocks.
#pragma once

#include "process.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hello_test {

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close on exec, so no child holds an end it was not given.
Pipe make_pipe(int extra_flags = 0);
Fd open_or_die(const char* path, int flags);

// Two connected sockets, both closed on exec: `ours` to read, `theirs` for the
// child. AF_UNIX of the given type, or (udp) a UDP socket on loopback
// connected to ours, or (tcp) the two ends of a TCP connection on loopback.
struct SocketPair {
    Fd ours;
    Fd theirs;
};
SocketPair make_socketpair(int type);
SocketPair make_udp_pair();
SocketPair make_tcp_pair();

// A pseudo-terminal pair, both ends closed on exec.
struct Pty {
    Fd master;
    Fd slave;
    std::string name; // of the slave, for Options::terminal
};
Pty make_pty();

// A file on tmpfs, which takes O_DIRECT where a memfd does not, unlinked
// once open.
Fd direct_file();

enum class Output {
    Pipe,
    LargePipe,
    NonBlockingPipe,
    PacketPipe, // O_DIRECT: its reader takes one packet per read
    DevNull,
    DevZero,
    DevFull,
    Closed,
    RegularFile,
    AppendedFile,
    DirectFile, // opened with O_DIRECT, on tmpfs: a memfd refuses the flag
    Terminal,   // whose session the program leads, in the foreground
    // With TOSTOP set, and the program in a background group of the
    // terminal's session: one a shell's job control stops, and an orphaned
    // one, whose writes the terminal refuses instead.
    BackgroundTerminal,
    OrphanedTerminal,
    StreamSocket,
    Tcp,
    DatagramSocket,
    SeqPacketSocket,
    Udp
};

struct Destination {
    const char* name;
    Output output;
    // Bytes in each write, on the rows the write-size cases count; 0 on the
    // others: outputs that end or stop the program, and sockets whose
    // datagrams the datagram cases measure.
    std::uint64_t block = 0;
    // Full and unread, the program sleeps in its write.
    bool waits = false;
};

inline constexpr std::array destinations{
    Destination{.name = "pipe", .output = Output::Pipe, .block = 8190, .waits = true},
    // The pipe's size does not change the block.
    Destination{.name = "pipe_of_1MiB", .output = Output::LargePipe, .block = 8190, .waits = true},
    Destination{.name = "dev_null", .output = Output::DevNull, .block = 262'140},
    // Like any output that is not a pipe, though no reader takes the bytes.
    Destination{.name = "dev_zero", .output = Output::DevZero, .block = 262'140},
    Destination{.name = "regular_file", .output = Output::RegularFile, .block = 262'140},
    Destination{.name = "file_opened_to_append", .output = Output::AppendedFile, .block = 262'140},
    // O_DIRECT changes the block of a pipe only.
    Destination{
        .name = "file_opened_with_o_direct", .output = Output::DirectFile, .block = 262'140},
    Destination{.name = "terminal", .output = Output::Terminal, .block = 262'140, .waits = true},
    // One packet of a packet-mode pipe holds at most PIPE_BUF bytes.
    Destination{.name = "packet_pipe", .output = Output::PacketPipe, .block = 4095, .waits = true},
    // A stream keeps the large block; each datagram must fit in one.
    Destination{
        .name = "stream_socket", .output = Output::StreamSocket, .block = 16'380, .waits = true},
    Destination{.name = "tcp_loopback", .output = Output::Tcp, .block = 16'380, .waits = true},
    Destination{
        .name = "datagram_socket", .output = Output::DatagramSocket, .block = 32'765, .waits = true},
    // Full, it refuses the write at once.
    Destination{.name = "non_blocking_pipe", .output = Output::NonBlockingPipe},
    Destination{.name = "dev_full", .output = Output::DevFull},
    Destination{.name = "closed", .output = Output::Closed},
    Destination{.name = "background_terminal", .output = Output::BackgroundTerminal},
    Destination{.name = "orphaned_terminal", .output = Output::OrphanedTerminal},
    Destination{.name = "seqpacket_socket", .output = Output::SeqPacketSocket, .waits = true},
    // UDP drops what finds no room.
    Destination{.name = "udp_loopback", .output = Output::Udp}};

// The table's row for an output, so that a case follows the table.
constexpr const Destination& row_of(Output output)
{
    for (const Destination& destination : destinations) {
        if (destination.output == output) {
            return destination;
        }
    }
    throw std::logic_error("an output the table lacks");
}

constexpr std::uint64_t block_of(Output output)
{
    return row_of(output).block;
}

// The rows of the given outputs, in that order, for a case's parameters.
std::vector<Destination> rows_of(std::initializer_list<Output> outputs);
// The rows whose block the write-size cases count.
std::vector<Destination> counted();

// Set on the program's end of a socket; zero leaves the kernel's default.
struct SocketTuning {
    int send_buffer = 0;                       // SO_SNDBUF, which the kernel doubles
    std::chrono::milliseconds send_timeout{0}; // SO_SNDTIMEO
};

// An output opened for the program: theirs becomes its standard output (none
// for Closed), ours is where the bytes can be read back: a pipe's or socket's
// other end, a terminal's master, a second descriptor of a file (sharing its
// offset); none for a device.
struct Opened {
    Fd ours{};
    Fd theirs{};
    std::string terminal{}; // the slave's name: a terminal is opened by the child
    Group group = Group::Leader;

    // Makes it the standard output the options give the child.
    void give(Options& options) const;
};

Opened open_output(Output output, SocketTuning tuning = {});

// The common case: whichever of standard output and standard error the
// options leave inherited becomes a pipe to this process.
struct Piped {
    explicit Piped(Options options = {});
    Pipe out;
    Pipe err;
    Child child;
};

// Ends the program by SIGTERM and holds it to what the manual page says of
// that: killed by it, having said nothing on standard error.
void ends_by_sigterm_saying_nothing(Piped& run);

// The program started with the output as its standard output, and the other
// settings of the options; the program's end is closed here once it has it.
struct Started {
    explicit Started(Output kind, SocketTuning tuning = {}, Options options = {});
    Opened output;
    Piped run;
};

// Why the machine cannot open the output, or nothing when it can: TCP and
// UDP need loopback, a terminal /dev/pts, a file with O_DIRECT a tmpfs that
// takes it. For SKIP_WITHOUT.
const std::optional<std::string>& missing(Output output);

} // namespace hello_test
