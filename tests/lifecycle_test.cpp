// How the program ends, stalls and fails: whatever happens to it, every byte a
// reader gets is the next byte of the repetition.
#include "process.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace hello_test {
namespace {

using hello_test::PrintTo;

struct Ending {
    const char* name;
    int sig;
};

class Signalled : public testing::TestWithParam<Ending> {};

TEST_P(Signalled, EndsByThatSignalLeavingAnExactPrefix)
{
    Piped run;
    const int out = run.out.read.get();
    const Checked before = read_checked(out, 4 * mib, 64 * kib);
    ASSERT_EQ(before.bytes, 4 * mib);

    run.child.signal(GetParam().sig);
    // What was in the pipe when the signal came is still delivered, up to end of file.
    const Checked after = read_checked(out, to_eof, 64 * kib, before.bytes);

    const auto status = run.child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(describe(*status), killed_by(GetParam().sig));
    EXPECT_EQ(before.first_bad, std::nullopt);
    EXPECT_EQ(after.first_bad, std::nullopt);
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, Signalled,
                         testing::Values(Ending{.name = "SIGINT", .sig = SIGINT},
                                         Ending{.name = "SIGTERM", .sig = SIGTERM},
                                         Ending{.name = "SIGHUP", .sig = SIGHUP},
                                         Ending{.name = "SIGKILL", .sig = SIGKILL}),
                         by_name);

// Installing no handlers also means leaving alone what the parent ignored, as
// nohup and shells without job control do.
TEST(IgnoredSignals, StayIgnoredAndTheStreamGoesOn)
{
    Options options;
    options.ignored = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    Piped run(options);
    const int out = run.out.read.get();
    const Checked before = read_checked(out, mib, 64 * kib);
    ASSERT_EQ(before.bytes, mib);

    for (const int sig : options.ignored) {
        run.child.signal(sig);
    }
    const Checked after = read_checked(out, 4 * mib, 64 * kib, before.bytes);
    EXPECT_EQ(after.bytes, 4 * mib) << "ended by a signal it should ignore";
    EXPECT_EQ(run.child.wait(0ms), std::nullopt);
    EXPECT_EQ(before.first_bad, std::nullopt);
    EXPECT_EQ(after.first_bad, std::nullopt);
}

TEST(Reader, LeavingWhileSigpipeIsIgnoredEndsItWithStatusOne)
{
    Options options;
    options.ignored = {SIGPIPE};
    Piped run(options);
    EXPECT_EQ(mismatch(read_some(run.out.read.get(), mib)), std::nullopt);
    run.out.read.reset();

    // A program that kept going here would spin for ever, writing nothing.
    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running after its reader left";
    EXPECT_EQ(describe(*status), exited_with(1));
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

TEST(Reader, FullNonBlockingPipeEndsItWithStatusOneAfterAnExactPrefix)
{
    // The flag belongs to the pipe, so the child's descriptor is non-blocking too.
    Piped run({}, O_NONBLOCK);

    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running on a full non-blocking pipe";
    EXPECT_EQ(describe(*status), exited_with(1));
    const std::string delivered = read_to_eof(run.out.read.get());
    EXPECT_GT(delivered.size(), 0U);
    EXPECT_EQ(mismatch(delivered), std::nullopt);
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

TEST(Reader, StallingItSleepsInItsWriteAndResumesWithoutLoss)
{
    Piped run;
    const int out = run.out.read.get();
    const Checked first = read_checked(out, 2 * mib, 64 * kib);
    ASSERT_EQ(first.bytes, 2 * mib);

    ASSERT_TRUE(asleep_in_write(run.child)) << "did not settle into waiting on the full pipe";
    const std::uint64_t written = run.child.written();
    const std::uint64_t ticks = run.child.cpu_ticks();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(run.child.state(), 'S');
    EXPECT_EQ(run.child.written(), written);
    EXPECT_EQ(run.child.cpu_ticks(), ticks) << "used CPU while its reader stalled";

    const Checked rest = read_checked(out, 16 * mib, 64 * kib, first.bytes);
    EXPECT_EQ(rest.bytes, 16 * mib);
    EXPECT_EQ(first.first_bad, std::nullopt);
    EXPECT_EQ(rest.first_bad, std::nullopt);
}

// A write stopped half done comes back short when the process continues; the
// rest of that block must still follow, or the stream slips out of its words.
TEST(Stop, MidWriteStopAndContinueLoseAndRepeatNothing)
{
    Piped run;
    const int out = run.out.read.get();
    ASSERT_TRUE(asleep_in_write(run.child)) << "did not fill the pipe and wait";

    // Free a little less than one block: the waiting write takes what room
    // there is and waits again, half done.
    const int full = queued(out);
    const Checked first = read_checked(out, 8000, 8000);
    ASSERT_EQ(first.bytes, 8000U);
    ASSERT_TRUE(eventually([&] { return queued(out) > full - 8000 && run.child.state() == 'S'; }))
        << "did not take the room it was given";

    run.child.signal(SIGSTOP);
    ASSERT_TRUE(eventually([&] { return run.child.state() == 'T'; }));
    // Drain the pipe: stopped, it must write nothing more.
    const Checked drained = read_checked(out, to_eof, 4 * kib, first.bytes, 500ms);
    EXPECT_GT(drained.bytes, 0U);
    EXPECT_EQ(queued(out), 0);
    EXPECT_EQ(run.child.state(), 'T');
    run.child.signal(SIGCONT);

    const Checked rest = read_checked(out, mib, 64 * kib, first.bytes + drained.bytes);
    EXPECT_EQ(rest.bytes, mib);
    EXPECT_EQ(first.first_bad, std::nullopt);
    EXPECT_EQ(drained.first_bad, std::nullopt);
    EXPECT_EQ(rest.first_bad, std::nullopt);
}

std::uint64_t size_of(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Started after earlier output, as in `{ echo header; hello; } > file`.
TEST(File, GrowsAfterEarlierOutputAndHoldsAnExactPrefixAfterSigterm)
{
    const Fd file = temporary_file();
    const std::string header = "earlier output\n";
    ASSERT_EQ(write(file.get(), header.data(), header.size()), static_cast<ssize_t>(header.size()));
    Options options;
    options.out = file.get();
    Piped run(options);

    // Watched closely and ended after a few blocks, so that a small
    // temporary folder is enough.
    std::uint64_t seen = header.size();
    int growths = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const std::uint64_t now = size_of(file.get());
            growths += now > std::exchange(seen, now) ? 1 : 0;
            return growths >= 2 && seen >= 4 * std::uint64_t{131'070};
        },
        1ms))
        << "the file did not keep growing";
    run.child.signal(SIGTERM);
    const auto status = run.child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(describe(*status), killed_by(SIGTERM));

    // Read back through our own descriptor, from the start; the length is
    // whatever the last write left, not necessarily whole words.
    const Fd reread(open(("/proc/self/fd/" + std::to_string(file.get())).c_str(), O_RDONLY));
    ASSERT_GE(reread.get(), 0);
    const std::uint64_t length = size_of(file.get());
    EXPECT_EQ(read_some(reread.get(), header.size()), header) << "earlier output overwritten";
    const Checked content = read_checked(reread.get(), to_eof, mib);
    EXPECT_GE(length, seen);
    EXPECT_EQ(content.bytes + header.size(), length);
    EXPECT_EQ(content.first_bad, std::nullopt);
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

TEST(Terminal, WritesTheRepetitionAndEndsOnTheInterruptCharacter)
{
    const Pty pty = make_pty();
    const int master = pty.master.get();
    termios modes{};
    ASSERT_EQ(tcgetattr(pty.slave.get(), &modes), 0);
    ASSERT_TRUE((modes.c_lflag & ISIG) != 0);

    Options options;
    options.terminal = pty.name;
    Child child(options);

    const Checked got = read_checked(master, 4 * mib, 64 * kib);
    EXPECT_EQ(got.bytes, 4 * mib);
    EXPECT_EQ(got.first_bad, std::nullopt);

    const char interrupt = static_cast<char>(modes.c_cc[VINTR]);
    ASSERT_EQ(write(master, &interrupt, 1), 1);
    const auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(describe(*status), killed_by(SIGINT));
}

// GCC says so with a macro, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct Sink {
    const char* name;
    bool pipe; // else /dev/null, which takes the other block size
};

class Memory : public testing::TestWithParam<Sink> {};

TEST_P(Memory, ResidentSizeStaysFlatAtFullSpeed)
{
    Options options;
    Fd null;
    if (!GetParam().pipe) {
        null = open_or_die("/dev/null", O_WRONLY);
        options.out = null.get();
    }
    Piped run(options);
    const int out = run.out.read.get();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t offset = 0;
    // Keeps it writing at full speed until `until` after the start.
    const auto keep_up_until = [&](std::chrono::milliseconds until) {
        while (std::chrono::steady_clock::now() - start < until) {
            if (!GetParam().pipe) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            const Checked got = read_checked(out, 16 * mib, mib, offset);
            ASSERT_EQ(got.bytes, 16 * mib);
            ASSERT_EQ(got.first_bad, std::nullopt);
            offset += got.bytes;
        }
    };
    ASSERT_NO_FATAL_FAILURE(keep_up_until(250ms));
    const std::uint64_t early = run.child.resident_kib();
    ASSERT_NO_FATAL_FAILURE(keep_up_until(3250ms));
    const std::uint64_t late = run.child.resident_kib();
    // A little slack for the first touches of pages that were already mapped.
    EXPECT_LE(late, early + 256) << "grew from " << early << " KiB to " << late << " KiB";
    if (!sanitized) {
        EXPECT_LT(late, 4096U) << "resident size " << late << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Memory,
                         testing::Values(Sink{.name = "pipe", .pipe = true},
                                         Sink{.name = "dev_null", .pipe = false}),
                         by_name);

} // namespace
} // namespace hello_test
