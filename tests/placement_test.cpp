// Where the block the program writes lies in memory: a block that starts on a
// page boundary costs a fifth of the bytes into a Unix stream socket, and
// nothing else shows it (bench/README.md has the sweep).
#include "process.hpp"
#include "write_sizes.hpp"

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hello_test {
namespace {

using hello_test::PrintTo;

constexpr std::uint64_t page = 4096;
// Within this of either end of a page a copy into a page-aligned destination
// may stall.
constexpr std::uint64_t margin = 64;

class Placement : public testing::TestWithParam<Destination> {};

TEST_P(Placement, TheBlockStartsAwayFromEitherEndOfAPage)
{
    SKIP_WITHOUT(Need::Proc);
    const Target kind = GetParam().target;
    if (kind == Target::Tcp) {
        SKIP_WITHOUT(Need::Loopback);
    }
    // Into an output nobody reads, the program sleeps in the write of its block.
    Options options;
    SocketPair ends = open_output(kind);
    Fd target = std::move(ends.theirs);
    if (target.get() >= 0) {
        options.out = target.get();
    }
    Piped run(options);
    target.reset();
    ASSERT_TRUE(asleep_in_write(run.child)) << "the program never slept in a write";
    std::ifstream file("/proc/" + std::to_string(run.child.pid()) + "/syscall");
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

// The table's channels, one for each block the program writes into one.
std::vector<Destination> channels()
{
    std::vector<Destination> found;
    for (const Destination& destination : destinations) {
        const Target kind = destination.target;
        if (kind == Target::Pipe || kind == Target::StreamSocket ||
            kind == Target::DatagramSocket || kind == Target::Tcp) {
            found.push_back(destination);
        }
    }
    return found;
}

INSTANTIATE_TEST_SUITE_P(Outputs, Placement, testing::ValuesIn(channels()), by_name);

} // namespace
} // namespace hello_test
