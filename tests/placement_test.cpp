// Where the block the program writes lies in memory: a block that starts on a
// page boundary costs a fifth of the bytes into a Unix stream socket, and
// nothing else shows it (bench/README.md has the sweep).
#include "outputs.hpp"
#include "process.hpp"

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
    if (on_loopback(GetParam().output)) {
        SKIP_WITHOUT(Need::Loopback);
    }
    // Into an output nobody reads, the program sleeps in the write of its block.
    const Started started(GetParam().output);
    const Child& child = started.run.child;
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

// The table's channels, one for each block the program writes into one.
INSTANTIATE_TEST_SUITE_P(Outputs, Placement,
                         testing::ValuesIn(rows_of({Output::Pipe, Output::StreamSocket, Output::Tcp,
                                                    Output::DatagramSocket})),
                         by_name);

} // namespace
} // namespace hello_test
