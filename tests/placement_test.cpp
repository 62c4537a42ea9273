// Where the block the program writes lies in memory: a block that starts on a
// page boundary costs a fifth of the bytes into a Unix stream socket, and
// nothing else shows it (bench/README.md has the sweep).
#include "outputs.hpp"
#include "process.hpp"

#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cstdint>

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
    SKIP_WITHOUT(GetParam().output);
    // Into an output nobody reads, the program sleeps in the write of its block.
    const Started started(GetParam().output);
    const Child& child = started.run.child;
    ASSERT_TRUE(asleep_in_write(child)) << "the program never slept in a write";
    const SystemCall call = child.sleeping_call();
    ASSERT_EQ(call.number, SYS_write) << "/proc/PID/syscall: " << call.line;
    ASSERT_EQ(call.fd, 1U) << "/proc/PID/syscall: " << call.line;
    const std::uint64_t offset = call.buffer % page;
    EXPECT_GE(offset, margin) << "the block starts at " << std::hex << call.buffer;
    EXPECT_LE(offset, page - margin) << "the block starts at " << std::hex << call.buffer;
}

// The table's channels, one for each block the program writes into one.
INSTANTIATE_TEST_SUITE_P(Outputs, Placement,
                         testing::ValuesIn(rows_of({Output::Pipe, Output::StreamSocket, Output::Tcp,
                                                    Output::DatagramSocket})),
                         by_name);

// Direct I/O wants the block on a page boundary, which tmpfs does not hold
// to: the program's last write, seen stopped just after it, shows where.
TEST(Placement, ADirectFilesBlockStartsOnAPage)
{
    SKIP_WITHOUT(Need::Proc);
    SKIP_WITHOUT(Output::DirectFile);
    const Started started(Output::DirectFile);
    const Child& child = started.run.child;
    // A sanitizer's runtime makes writes of its own, which the counts hold
    // too: step on until the call seen is the program's.
    SystemCall call;
    for (std::uint64_t writes = 2; writes < 40; ++writes) {
        ASSERT_TRUE(stopped_after_writes(child, writes)) << child.report();
        call = child.sleeping_call();
        if (call.number == SYS_write && call.fd == 1U) {
            break;
        }
    }
    ASSERT_EQ(call.number, SYS_write) << "/proc/PID/syscall: " << call.line;
    ASSERT_EQ(call.fd, 1U) << "/proc/PID/syscall: " << call.line;
    EXPECT_EQ(call.buffer % page, 0U) << "the block starts at " << std::hex << call.buffer;
}

} // namespace
} // namespace hello_test
