// Where the block the program writes lies in memory: a block that starts on a
// page boundary costs a fifth of the bytes into a Unix stream socket, and
// nothing else shows it (bench/README.md has the sweep).
#include "process.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace hello_test {
namespace {

using hello_test::PrintTo;

constexpr std::uint64_t page = 4096;
// Within this of either end of a page a copy into a page-aligned destination
// may stall.
constexpr std::uint64_t margin = 64;

// Outputs nobody reads, which the program fills and then sleeps in its write
// to: one for each block it writes into a channel.
enum class Channel { Pipe, StreamSocket, DatagramSocket, Tcp };

struct Output {
    const char* name;
    Channel channel;
};

class Placement : public testing::TestWithParam<Output> {};

TEST_P(Placement, TheBlockStartsAwayFromEitherEndOfAPage)
{
    SKIP_WITHOUT(Need::Proc);
    const Channel channel = GetParam().channel;
    if (channel == Channel::Tcp) {
        SKIP_WITHOUT(Need::Loopback);
    }
    SocketPair ends;
    Pipe pipe;
    int out = -1;
    if (channel == Channel::Pipe) {
        pipe = make_pipe();
        out = pipe.write.get();
    } else {
        ends = channel == Channel::Tcp
                   ? make_tcp_pair()
                   : make_socketpair(channel == Channel::StreamSocket ? SOCK_STREAM : SOCK_DGRAM);
        out = ends.theirs.get();
    }
    Options options;
    options.out = out;
    Child child(options);
    ASSERT_TRUE(asleep_in_write(child)) << "the program never slept in a write";
    std::ifstream file("/proc/" + std::to_string(child.pid()) + "/syscall");
    std::string call;
    ASSERT_TRUE(std::getline(file, call)) << "cannot read /proc/PID/syscall";
    std::istringstream fields(call);
    long number = -1;
    std::uint64_t fd = 0;
    std::uint64_t buffer = 0;
    fields >> number >> std::hex >> fd >> buffer;
    ASSERT_EQ(number, SYS_write) << "/proc/PID/syscall: " << call;
    ASSERT_EQ(fd, 1U) << "/proc/PID/syscall: " << call;
    const std::uint64_t offset = buffer % page;
    EXPECT_GE(offset, margin) << "the block starts at " << std::hex << buffer;
    EXPECT_LE(offset, page - margin) << "the block starts at " << std::hex << buffer;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Placement,
    testing::Values(Output{.name = "pipe", .channel = Channel::Pipe},
                    Output{.name = "stream_socket", .channel = Channel::StreamSocket},
                    Output{.name = "datagram_socket", .channel = Channel::DatagramSocket},
                    Output{.name = "tcp_loopback", .channel = Channel::Tcp}),
    by_name);

} // namespace
} // namespace hello_test
