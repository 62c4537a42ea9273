// The block the program writes into each kind of output: the suite's one
// table of them, which the write-size cases hold against the program and the
// manual page's case against the page.
#pragma once

#include "process.hpp"

#include <array>
#include <cstdint>

namespace hello_test {

enum class Target {
    Pipe,
    LargePipe,
    PacketPipe,
    DevNull,
    DevZero,
    RegularFile,
    AppendedFile,
    Terminal,
    StreamSocket,
    Tcp,
    DatagramSocket
};

struct Destination {
    const char* name;
    Target target;
    std::uint64_t block; // bytes in each write
};

inline constexpr std::array destinations{
    Destination{.name = "pipe", .target = Target::Pipe, .block = 8190},
    // The pipe's size does not change the block.
    Destination{.name = "pipe_of_1MiB", .target = Target::LargePipe, .block = 8190},
    Destination{.name = "dev_null", .target = Target::DevNull, .block = 131'070},
    // Like any output that is not a pipe, though no reader takes the bytes.
    Destination{.name = "dev_zero", .target = Target::DevZero, .block = 131'070},
    Destination{.name = "regular_file", .target = Target::RegularFile, .block = 131'070},
    Destination{.name = "file_opened_to_append", .target = Target::AppendedFile, .block = 131'070},
    Destination{.name = "terminal", .target = Target::Terminal, .block = 131'070},
    // One packet of a packet-mode pipe holds at most PIPE_BUF bytes.
    Destination{.name = "packet_pipe", .target = Target::PacketPipe, .block = 4095},
    // A stream keeps the large block; each datagram must fit in one.
    Destination{.name = "stream_socket", .target = Target::StreamSocket, .block = 131'070},
    Destination{.name = "tcp_loopback", .target = Target::Tcp, .block = 131'070},
    Destination{.name = "datagram_socket", .target = Target::DatagramSocket, .block = 8190}};

// For a case that must know a block: the table's, so that it follows the table.
constexpr std::uint64_t block_of(Target target)
{
    for (const Destination& destination : destinations) {
        if (destination.target == target) {
            return destination.block;
        }
    }
    return 0;
}

// The program's end of an output other than Piped's own pipe or a terminal
// (theirs), and ours where we read it; for those two, nothing.
SocketPair open_output(Target kind);

} // namespace hello_test
