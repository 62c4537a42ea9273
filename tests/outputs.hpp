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
// A file with no name on an ext4 filesystem of 1 KiB blocks, from a 16 MiB
// image on a loop device, mounted once in this process's own mount
// namespace and detached at once: no other process sees it, and it goes
// with this process. Direct I/O there wants writes aligned, as on a disk.
Fd ext4_file(int flags = 0);
// A loop device over a file of 64 MiB on a tmpfs of its own, detached once its
// last descriptor closes. Full, it fails a write with ENOSPC.
Fd block_device();

// The most a file output holds: its program's hard file-size limit, so that
// a program that does not stop fills no machine. Far more than a case reads.
constexpr std::uint64_t file_room = 64 * mib;

enum class Output {
    Pipe,
    LargePipe,
    OnePagePipe, // F_SETPIPE_SZ of one page: less than a block
    NonBlockingPipe,
    NonBlockingOnePagePipe,
    PacketPipe, // O_DIRECT: its reader takes one packet per read
    DevNull,
    DevZero,
    DevFull,
    // A loop device of 64 MiB, over a file on a tmpfs of its own (block_device).
    BlockDevice,
    Closed,
    RegularFile,
    AppendedFile,
    DirectFile, // opened with O_DIRECT, on tmpfs: a memfd refuses the flag
    Ext4File,   // on ext4 of 1 KiB blocks (ext4_file)
    Ext4DirectFile,
    // Holding three bytes already: its offset is off a page, where direct
    // I/O on ext4 takes no write.
    Ext4DirectFileOffAPage,
    Terminal, // whose session the program leads, in the foreground
    // With TOSTOP set, and the program in a background group of the
    // terminal's session: one a shell's job control stops, and an orphaned
    // one, whose writes the terminal refuses instead.
    BackgroundTerminal,
    OrphanedTerminal,
    StreamSocket,
    Tcp,
    DatagramSocket,
    SeqPacketSocket,
    Udp,
    // A raw IP socket on loopback, of a protocol nothing else takes: a socket
    // that is neither a stream nor SOCK_DGRAM or SOCK_SEQPACKET. Needs CAP_NET_RAW.
    RawSocket,
    // Never connected, so that a write fails with ENOTCONN (Unix) or EPIPE (TCP).
    UnconnectedStreamSocket,
    UnconnectedTcp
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
    Destination{
        .name = "pipe_of_one_page", .output = Output::OnePagePipe, .block = 8190, .waits = true},
    Destination{.name = "dev_null", .output = Output::DevNull, .block = 262'140},
    // Like any output that is not a pipe, though no reader takes the bytes.
    Destination{.name = "dev_zero", .output = Output::DevZero, .block = 262'140},
    // A disk's sectors do not change the block.
    Destination{.name = "block_device", .output = Output::BlockDevice, .block = 262'140},
    Destination{.name = "regular_file", .output = Output::RegularFile, .block = 262'140},
    Destination{.name = "file_opened_to_append", .output = Output::AppendedFile, .block = 262'140},
    // The filesystem's block size does not change the block.
    Destination{.name = "ext4_1KiB_blocks", .output = Output::Ext4File, .block = 262'140},
    // Direct I/O takes whole pages: the most pages of whole words the large block holds.
    Destination{
        .name = "file_opened_with_o_direct", .output = Output::DirectFile, .block = 245'760},
    Destination{.name = "ext4_o_direct", .output = Output::Ext4DirectFile, .block = 245'760},
    Destination{.name = "ext4_o_direct_off_a_page", .output = Output::Ext4DirectFileOffAPage},
    Destination{.name = "terminal", .output = Output::Terminal, .block = 262'140, .waits = true},
    // One packet of a packet-mode pipe holds at most PIPE_BUF bytes.
    Destination{.name = "packet_pipe", .output = Output::PacketPipe, .block = 4095, .waits = true},
    // A stream socket gets a block of its own; each datagram must fit in one.
    Destination{
        .name = "stream_socket", .output = Output::StreamSocket, .block = 16'380, .waits = true},
    Destination{.name = "tcp_loopback", .output = Output::Tcp, .block = 16'380, .waits = true},
    Destination{.name = "datagram_socket",
                .output = Output::DatagramSocket,
                .block = 32'765,
                .waits = true},
    // Full, it refuses the write at once.
    Destination{.name = "non_blocking_pipe", .output = Output::NonBlockingPipe},
    Destination{.name = "non_blocking_pipe_of_one_page", .output = Output::NonBlockingOnePagePipe},
    Destination{.name = "dev_full", .output = Output::DevFull},
    Destination{.name = "closed", .output = Output::Closed},
    Destination{.name = "background_terminal", .output = Output::BackgroundTerminal},
    Destination{.name = "orphaned_terminal", .output = Output::OrphanedTerminal},
    Destination{.name = "seqpacket_socket", .output = Output::SeqPacketSocket, .waits = true},
    // UDP drops what finds no room.
    Destination{.name = "udp_loopback", .output = Output::Udp},
    // Its packets are datagrams too; nothing waits at the reader.
    Destination{.name = "raw_ip_socket", .output = Output::RawSocket, .block = 32'765},
    Destination{.name = "unix_stream_never_connected", .output = Output::UnconnectedStreamSocket},
    Destination{.name = "tcp_never_connected", .output = Output::UnconnectedTcp}};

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
    bool file = false; // a file, which gets file_room as its program's limit

    // Makes it the standard output the options give the child, and a file's
    // room its limit, where they set none.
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
// takes it, a file on ext4 the image, a raw socket CAP_NET_RAW. For SKIP_WITHOUT.
const std::optional<std::string>& missing(Output output);

} // namespace hello_test
