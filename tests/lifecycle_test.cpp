// How the program ends, stalls and fails: whatever happens to it, every byte a
// reader gets is the next byte of the repetition.
#include "outputs.hpp"
#include "process.hpp"
#include "stream.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hello_test {
namespace {

using hello_test::PrintTo;

const bool sanitized = program_sanitized();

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

std::uint64_t set_of(const std::vector<int>& signals)
{
    std::uint64_t set = 0;
    for (const int sig : signals) {
        set |= std::uint64_t{1} << (sig - 1);
    }
    return set;
}

// The C library keeps the signals between the classic ones and SIGRTMIN for
// itself, and posix_spawn leaves them ignored in the child.
std::uint64_t reserved_signals()
{
    std::vector<int> reserved;
    for (int sig = 32; sig < SIGRTMIN; ++sig) {
        reserved.push_back(sig);
    }
    return set_of(reserved);
}

// A sanitizer's runtime catches faults to report them.
const std::uint64_t runtime_caught =
    sanitized ? set_of({SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) : 0;

// Started in the background by a shell that then exits, as `sh -c 'hello >
// file &'` leaves it, the program goes on: its parent's end is not its own.
TEST(Parent, ExitingLeavesTheProgramWriting)
{
    // Left by its parent, it comes to this process, which can then end and reap it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Pipe hold = make_pipe();
    Options options;
    options.under = {"sh", "-c", R"("$0" & echo $! >&2; read line; exit 0)"};
    options.in = hold.read.get();
    Piped run(options);
    hold.read.reset();
    std::string line;
    while (!line.ends_with('\n')) {
        const std::string more = read_some(run.err.read.get(), 1, 1);
        ASSERT_EQ(more.size(), 1U) << "the shell said no pid, only: " << line;
        line += more;
    }
    const pid_t program = std::stoi(line);
    // Killed and reaped however the case ends.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaped(&program,
                                                                      [](const pid_t* pid) {
                                                                          kill(*pid, SIGKILL);
                                                                          waitpid(*pid, nullptr, 0);
                                                                      });
    // Past its start-up, so that whatever it set up there is in place.
    const Checked before = read_checked(run.out.read.get(), mib, 64 * kib);
    ASSERT_EQ(before.bytes, mib);

    hold.write.reset();
    const auto shell = run.child.wait();
    ASSERT_TRUE(shell);
    ASSERT_EQ(describe(*shell), exited_with(0));
    const Checked after = read_checked(run.out.read.get(), 4 * mib, 64 * kib, before.bytes);
    EXPECT_EQ(after.bytes, 4 * mib) << "ended when its parent did";
    EXPECT_EQ(before.first_bad, std::nullopt);
    EXPECT_EQ(after.first_bad, std::nullopt);

    ASSERT_EQ(kill(program, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return waitpid(program, &status, WNOHANG) == program; }))
        << "still running after SIGTERM";
    EXPECT_EQ(describe(status), killed_by(SIGTERM));
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
}

// Nor does it block, unblock, ignore or restore one: whatever it starts, and
// whoever stops, continues or ends it, finds the dispositions its parent gave.
TEST(SignalDispositions, StayAsTheParentLeftThemWithNoHandler)
{
    SKIP_WITHOUT(Need::Proc);
    Options options;
    options.ignored = {SIGHUP, SIGINT, SIGPIPE, SIGUSR2};
    options.blocked = {SIGTERM, SIGCHLD};
    Piped run(options);
    // Past its start-up, writing.
    ASSERT_EQ(read_some(run.out.read.get(), mib).size(), mib);
    EXPECT_EQ(run.child.signal_set("SigIgn") & ~reserved_signals(), set_of(options.ignored));
    EXPECT_EQ(run.child.signal_set("SigBlk"), set_of(options.blocked));
    EXPECT_EQ(run.child.signal_set("SigCgt") & ~runtime_caught, 0U);
}

enum class Reader {
    None,         // none reads while it runs: the output itself refuses
    Leaves,       // reads `taken` bytes, then closes its end
    LeavesUnread, // closes its end at once
    // reads `taken` bytes, then closes its end while bytes wait unread in it
    LeavesBytesUnread,
    HalfClosesThenLeaves, // shutdown(SHUT_WR) first, as socat -u and nc -N do
    Resets,               // reads `taken` bytes, then closes with a TCP reset
    Gone,                 // closed its end before the program started
    // reads `taken` bytes, then lowers the program's send buffer below its
    // datagrams and reads on until it has gone
    ShrinksSendBuffer,
};

struct Failure {
    const char* name;
    Output output;
    Reader reader = Reader::None;
    // How the manual page says it ends: any of these, and nothing else.
    std::vector<std::string> statuses{exited_with(1)};
    std::vector<int> ignored{};
    std::vector<int> blocked{};
    std::uint64_t taken = mib;
    std::optional<FileSizeLimit> file_size_limit{};
    SocketTuning tuning{};
    // Standard error a terminal, as in a shell, where a message would show.
    bool stderr_terminal = false;
    // Set: all the output holds once the program has ended.
    std::uint64_t held = 0;
};

// The soft limit is neither a multiple of the block nor of the word, so that
// the write it cuts short leaves its rest to a further write, which it
// refuses. A hard limit above it bounds a program that lifts the soft one.
constexpr FileSizeLimit file_limit{.soft = mib + 3, .hard = 2 * mib};

// The reader's parts, as the rows name them.
void take(const Fd& reader, std::uint64_t count, Checked& taken)
{
    taken = read_checked(reader.get(), count, 64 * kib);
    ASSERT_EQ(taken.bytes, count);
}

// Reads on, so that a program retrying with the same or smaller datagrams is
// not merely held up by a full queue, until the program has ended.
void read_on_until_it_ends(const Fd& reader, Child& child, Checked& taken)
{
    ASSERT_TRUE(eventually(
        [&] {
            const Checked more = read_checked(reader.get(), to_eof, 64 * kib, taken.bytes, 100ms);
            taken.first_bad = taken.first_bad ? taken.first_bad : more.first_bad;
            taken.bytes += more.bytes;
            return child.state() == 'Z';
        },
        1ms))
        << "still writing after its datagrams stopped fitting";
}

// SO_LINGER with no time: the close sends RST instead of FIN.
void reset(Fd& reader)
{
    const linger now{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(setsockopt(reader.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
    reader.reset();
}

void shrink_send_buffer(Fd& program_end)
{
    const int least = 1;
    ASSERT_EQ(setsockopt(program_end.get(), SOL_SOCKET, SO_SNDBUF, &least, sizeof least), 0);
    program_end.reset();
}

// What the output holds that no reader took, checked.
Checked rest_of(Output output, const Fd& ours)
{
    if (output == Output::RegularFile || output == Output::Ext4DirectFileOffAPage) {
        // Read back through the page cache: a direct read wants aligned buffers.
        EXPECT_EQ(fcntl(ours.get(), F_SETFL, fcntl(ours.get(), F_GETFL) & ~O_DIRECT), 0);
        EXPECT_EQ(lseek(ours.get(), 0, SEEK_SET), 0);
        return read_checked(ours.get(), to_eof, mib);
    }
    // A terminal's master sees no end of file, only what waits in it.
    if (output == Output::Terminal || output == Output::OrphanedTerminal) {
        return read_checked(ours.get(), static_cast<std::uint64_t>(queued(ours.get())), 64 * kib);
    }
    return read_checked(ours.get(), to_eof, 64 * kib);
}

class Failed : public testing::TestWithParam<Failure> {};

// A write that fails ends the program with the status the manual page gives,
// or by the signal the kernel sends with the failure; it never spins, and it
// says nothing. What arrived is an exact prefix.
TEST_P(Failed, EndsAsThePageSaysAfterAnExactPrefixSayingNothing)
{
    const Failure& failure = GetParam();
    SKIP_WITHOUT(failure.output);
    if (failure.reader == Reader::ShrinksSendBuffer) {
        SKIP_WITHOUT(Need::Proc);
    }
    if (failure.stderr_terminal) {
        SKIP_WITHOUT(Need::Terminal);
    }
    Opened output = open_output(failure.output, failure.tuning);
    Options options;
    output.give(options);
    std::optional<Pty> err_terminal;
    if (failure.stderr_terminal) {
        err_terminal = make_pty();
        options.err = err_terminal->slave.get();
    }
    options.ignored = failure.ignored;
    options.blocked = failure.blocked;
    options.file_size_limit = failure.file_size_limit;
    if (failure.reader == Reader::Gone) {
        output.ours.reset();
    }
    Piped run(options);
    // Kept only where the reader changes it, so that the program's end closes with it.
    Fd program_end = std::move(output.theirs);
    if (failure.reader != Reader::ShrinksSendBuffer) {
        program_end.reset();
    }

    Fd& reader = output.ours;
    Checked taken;
    switch (failure.reader) {
    case Reader::None:
    case Reader::Gone:
        break;
    case Reader::LeavesUnread:
        reader.reset();
        break;
    case Reader::Leaves:
        ASSERT_NO_FATAL_FAILURE(take(reader, failure.taken, taken));
        reader.reset();
        break;
    case Reader::LeavesBytesUnread:
        ASSERT_NO_FATAL_FAILURE(take(reader, failure.taken, taken));
        ASSERT_TRUE(eventually([&] { return queued(reader.get()) > 0; })) << "nothing more came";
        reader.reset();
        break;
    case Reader::HalfClosesThenLeaves:
        ASSERT_EQ(shutdown(reader.get(), SHUT_WR), 0);
        ASSERT_NO_FATAL_FAILURE(take(reader, failure.taken, taken));
        reader.reset();
        break;
    case Reader::Resets:
        ASSERT_NO_FATAL_FAILURE(take(reader, failure.taken, taken));
        ASSERT_NO_FATAL_FAILURE(reset(reader));
        break;
    case Reader::ShrinksSendBuffer:
        ASSERT_NO_FATAL_FAILURE(take(reader, failure.taken, taken));
        ASSERT_NO_FATAL_FAILURE(shrink_send_buffer(program_end));
        ASSERT_NO_FATAL_FAILURE(read_on_until_it_ends(reader, run.child, taken));
        reader.reset();
        break;
    }

    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running after its output failed";
    const std::string ended = describe(*status);
    EXPECT_NE(std::find(failure.statuses.begin(), failure.statuses.end(), ended),
              failure.statuses.end())
        << ended;
    EXPECT_EQ(taken.first_bad, std::nullopt);
    // What no reader took: all of it, where there was none.
    if (reader.get() >= 0) {
        const Checked rest = rest_of(failure.output, reader);
        EXPECT_EQ(rest.first_bad, std::nullopt);
        if (failure.output == Output::NonBlockingPipe) {
            EXPECT_GT(rest.bytes, 0U) << "wrote nothing before the pipe was full";
        }
        if (failure.file_size_limit) {
            EXPECT_EQ(rest.bytes, failure.file_size_limit->soft)
                << (rest.bytes > failure.file_size_limit->soft ? "went past the soft limit"
                                                               : "stopped short of the limit");
        }
        if (failure.held != 0) {
            EXPECT_EQ(rest.bytes, failure.held);
        }
    }
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
    if (err_terminal) {
        // Our slave holds what it wrote for the master to read.
        EXPECT_EQ(queued(err_terminal->master.get()), 0) << "wrote on its terminal";
    }
}

// A stream socket's peer going away ends it either way, by the error the
// kernel gives: EPIPE comes with SIGPIPE, ECONNRESET without.
const std::vector<std::string> stream_endings{killed_by(SIGPIPE), exited_with(1)};

INSTANTIATE_TEST_SUITE_P(
    Outputs, Failed,
    testing::Values(
        Failure{.name = "pipe_reader_leaves",
                .output = Output::Pipe,
                .reader = Reader::Leaves,
                .statuses = {killed_by(SIGPIPE)}},
        Failure{.name = "pipe_reader_leaves_sigpipe_ignored",
                .output = Output::Pipe,
                .reader = Reader::Leaves,
                .ignored = {SIGPIPE}},
        Failure{.name = "pipe_reader_leaves_sigpipe_ignored_stderr_a_terminal",
                .output = Output::Pipe,
                .reader = Reader::Leaves,
                .ignored = {SIGPIPE},
                .stderr_terminal = true},
        Failure{.name = "pipe_reader_leaves_sigpipe_blocked",
                .output = Output::Pipe,
                .reader = Reader::Leaves,
                .blocked = {SIGPIPE}},
        Failure{.name = "full_non_blocking_pipe", .output = Output::NonBlockingPipe},
        // A block of more than PIPE_BUF bytes takes what room there is (pipe(7)),
        // so the pipe ends full; one that fits in PIPE_BUF would leave it short.
        Failure{.name = "full_non_blocking_pipe_of_one_page",
                .output = Output::NonBlockingOnePagePipe,
                .held = 4096},
        Failure{.name = "dev_full", .output = Output::DevFull},
        // Nor is any other error told on a terminal.
        Failure{.name = "dev_full_stderr_a_terminal",
                .output = Output::DevFull,
                .stderr_terminal = true},
        Failure{.name = "closed", .output = Output::Closed},
        Failure{.name = "file_size_limit",
                .output = Output::RegularFile,
                .statuses = {killed_by(SIGXFSZ)},
                .file_size_limit = file_limit},
        Failure{.name = "file_size_limit_sigxfsz_ignored",
                .output = Output::RegularFile,
                .ignored = {SIGXFSZ},
                .file_size_limit = file_limit},
        Failure{.name = "tcp_reader_leaves",
                .output = Output::Tcp,
                .reader = Reader::Leaves,
                .statuses = stream_endings},
        Failure{.name = "tcp_reader_leaves_unread",
                .output = Output::Tcp,
                .reader = Reader::LeavesUnread,
                .statuses = stream_endings},
        Failure{.name = "tcp_reader_half_closes_then_leaves",
                .output = Output::Tcp,
                .reader = Reader::HalfClosesThenLeaves,
                .statuses = stream_endings},
        // A reset fails the next write with ECONNRESET, which raises no signal;
        // a TCP peer that closes with bytes unread resets the connection.
        Failure{.name = "tcp_reader_resets", .output = Output::Tcp, .reader = Reader::Resets},
        Failure{.name = "tcp_reader_leaves_bytes_unread",
                .output = Output::Tcp,
                .reader = Reader::LeavesBytesUnread},
        // A peer that never held a byte: the write fails with EPIPE, and
        // SIGPIPE comes with it, into any stream socket.
        Failure{.name = "tcp_peer_gone",
                .output = Output::Tcp,
                .reader = Reader::Gone,
                .statuses = {killed_by(SIGPIPE)}},
        Failure{.name = "unix_stream_reader_leaves",
                .output = Output::StreamSocket,
                .reader = Reader::Leaves,
                .statuses = stream_endings},
        Failure{.name = "unix_stream_peer_gone",
                .output = Output::StreamSocket,
                .reader = Reader::Gone,
                .statuses = {killed_by(SIGPIPE)}},
        // ENOTCONN: nothing to deliver to, and no signal.
        Failure{.name = "unix_stream_never_connected", .output = Output::UnconnectedStreamSocket},
        Failure{.name = "tcp_never_connected",
                .output = Output::UnconnectedTcp,
                .statuses = {killed_by(SIGPIPE)}},
        // A peer that closed with bytes unread fails the next write with
        // ECONNRESET; one that held none, with EPIPE, but raises no signal.
        Failure{.name = "unix_seqpacket_reader_leaves",
                .output = Output::SeqPacketSocket,
                .reader = Reader::Leaves},
        Failure{.name = "unix_seqpacket_peer_gone",
                .output = Output::SeqPacketSocket,
                .reader = Reader::Gone},
        Failure{.name = "unix_datagram_peer_gone",
                .output = Output::DatagramSocket,
                .reader = Reader::Leaves},
        // EMSGSIZE: no datagram of that size will ever fit again.
        Failure{.name = "unix_datagram_no_longer_fits",
                .output = Output::DatagramSocket,
                .reader = Reader::ShrinksSendBuffer,
                .taken = block_of(Output::DatagramSocket)},
        // The first datagram is refused by ICMP, which fails the next write.
        Failure{.name = "udp_no_listener", .output = Output::Udp, .reader = Reader::Gone},
        // One datagram, the first: later ones may be dropped, so that only it
        // is sure to be the start of the stream.
        Failure{.name = "udp_listener_gone",
                .output = Output::Udp,
                .reader = Reader::Leaves,
                .taken = block_of(Output::DatagramSocket)},
        // Direct I/O refuses the first write, from an offset off a page.
        Failure{.name = "ext4_o_direct_off_a_page", .output = Output::Ext4DirectFileOffAPage},
        // No shell is left to continue a job the terminal stopped, so with
        // TOSTOP it fails the writes of an orphaned group with EIO instead.
        Failure{.name = "terminal_orphaned_background_job",
                .output = Output::OrphanedTerminal,
                .reader = Reader::None},
        // Unread, each write waits the timeout out, then fails with EAGAIN.
        Failure{.name = "stream_socket_send_timeout",
                .output = Output::StreamSocket,
                .tuning = {.send_timeout = 100ms}}),
    by_name);

TEST(Reader, StallingItSleepsInItsWriteAndResumesWithoutLoss)
{
    SKIP_WITHOUT(Need::Proc);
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
    SKIP_WITHOUT(Need::Proc);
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

// Stopped and continued while its write waits on a socket with a send
// timeout, the write comes back early (signal(7)): short where part of the
// block has gone, failed with EINTR where none has. Whatever the program makes
// of that, the reader gets an exact prefix, and if it ends, it ends with
// status 1.
TEST(Stop, StopsWhileAWriteWaitsOnATimedSocketLeaveAnExactPrefix)
{
    SKIP_WITHOUT(Need::Proc);
    // Long enough never to run out: only the stops end a write early.
    Started started(Output::StreamSocket, {.send_timeout = patience});
    const int reader = started.output.ours.get();
    Child& child = started.run.child;
    ASSERT_TRUE(asleep_in_write(child)) << "did not fill the socket and wait";

    Checked taken;
    const auto take = [&](std::uint64_t count) {
        const Checked more = read_checked(reader, count, 64 * kib, taken.bytes);
        taken.first_bad = taken.first_bad ? taken.first_bad : more.first_bad;
        taken.bytes += more.bytes;
    };
    // Until it waits in a write again, or has ended: then its wait status.
    std::optional<int> status;
    const auto settled = [&] {
        std::uint64_t last = child.written();
        return eventually([&] {
            std::this_thread::sleep_for(100ms);
            status = child.wait(0ms);
            if (status) {
                return true;
            }
            const std::uint64_t now = child.written();
            return std::exchange(last, now) == now && child.state() == 'S';
        });
    };
    for (int round = 0; round < 12 && !status; ++round) {
        child.signal(SIGSTOP);
        ASSERT_TRUE(eventually([&] { return child.state() == 'T' || child.state() == 'Z'; }));
        child.signal(SIGCONT);
        // Every other round frees room for part of a block, in no whole
        // number of words: so one stop finds a write that has sent part of
        // its block, and the next one finds the write after it, which has
        // sent none.
        if (round % 2 == 1) {
            take(30'001);
        }
        ASSERT_TRUE(settled()) << "neither ended nor waited in a write again";
    }
    if (status) {
        EXPECT_EQ(describe(*status), exited_with(1));
        EXPECT_EQ(read_to_eof(started.run.err.read.get()), "");
    } else {
        const std::uint64_t before = taken.bytes;
        take(4 * mib);
        EXPECT_EQ(taken.bytes - before, 4 * mib) << "stopped writing";
        ends_by_sigterm_saying_nothing(started.run);
    }
    take(to_eof);
    EXPECT_EQ(taken.first_bad, std::nullopt);
}

std::uint64_t size_of(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Started after earlier output, as in `{ echo header; hello; } > file`.
TEST(File, GrowsAfterEarlierOutputAndHoldsAnExactPrefixAfterSigterm)
{
    Opened output = open_output(Output::RegularFile);
    const int file = output.ours.get();
    const std::string header = "earlier output\n";
    ASSERT_EQ(write(file, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    Options options;
    output.give(options);
    Piped run(options);
    output.theirs.reset();

    // Watched closely and ended after a few blocks, so that the file holds
    // little memory.
    std::uint64_t seen = header.size();
    int growths = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const std::uint64_t now = size_of(file);
            growths += now > std::exchange(seen, now) ? 1 : 0;
            return growths >= 2 && seen >= 4 * block_of(Output::RegularFile);
        },
        1ms))
        << "the file did not keep growing";
    ASSERT_NO_FATAL_FAILURE(ends_by_sigterm_saying_nothing(run));

    // Read back from the start through our descriptor, which shares the
    // program's offset; the length is whatever the last write left, not
    // necessarily whole words.
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    const std::uint64_t length = size_of(file);
    EXPECT_EQ(read_some(file, header.size()), header) << "earlier output overwritten";
    const Checked content = read_checked(file, to_eof, mib);
    EXPECT_GE(length, seen);
    EXPECT_EQ(content.bytes + header.size(), length);
    EXPECT_EQ(content.first_bad, std::nullopt);
}

struct FileRun {
    const char* name;
    Output output;
    // What the file held before, and whether the program's offset is then at
    // its start, as `hello >> file` opens it.
    std::string earlier{};
    bool rewound = false;
};

class IntoAFile : public testing::TestWithParam<FileRun> {};

// Run until its file's limit ends it, the program leaves the file holding
// what it held, then the repetition up to the limit: a whole number of
// direct I/O's blocks, so that the last write is whole.
TEST_P(IntoAFile, TheRepetitionFollowsWhatItHeldUpToTheLimit)
{
    const FileRun& given = GetParam();
    SKIP_WITHOUT(given.output);
    constexpr rlim_t limit = 32 * block_of(Output::DirectFile);
    Opened output = open_output(given.output);
    const int file = output.ours.get();
    ASSERT_EQ(write(file, given.earlier.data(), given.earlier.size()),
              static_cast<ssize_t>(given.earlier.size()));
    if (given.rewound) {
        ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    }
    Options options;
    output.give(options);
    options.file_size_limit = {.soft = limit, .hard = limit};
    Piped run(options);
    output.theirs.reset();

    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running at its file's limit";
    EXPECT_EQ(describe(*status), killed_by(SIGXFSZ));
    EXPECT_EQ(read_to_eof(run.err.read.get()), "");
    EXPECT_EQ(size_of(file), limit);
    // Read back through the page cache: a direct read wants aligned buffers.
    ASSERT_EQ(fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_DIRECT), 0);
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    EXPECT_EQ(read_some(file, given.earlier.size()), given.earlier) << "what it held, overwritten";
    const Checked content = read_checked(file, to_eof, mib);
    EXPECT_EQ(content.bytes + given.earlier.size(), limit);
    EXPECT_EQ(content.first_bad, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IntoAFile,
    testing::Values(FileRun{.name = "appended_after_earlier_lines",
                            .output = Output::AppendedFile,
                            .earlier = "earlier lines\nof a log\n",
                            .rewound = true},
                    FileRun{.name = "opened_with_o_direct", .output = Output::DirectFile},
                    FileRun{.name = "ext4_1KiB_blocks", .output = Output::Ext4File},
                    FileRun{.name = "ext4_o_direct", .output = Output::Ext4DirectFile}),
    by_name);

TEST(Terminal, WritesTheRepetitionAndEndsOnTheInterruptCharacter)
{
    SKIP_WITHOUT(Output::Terminal);
    Started started(Output::Terminal);
    const int master = started.output.ours.get();
    Child& child = started.run.child;
    // A master's terminal modes are its slave's.
    termios modes{};
    ASSERT_EQ(tcgetattr(master, &modes), 0);
    ASSERT_TRUE((modes.c_lflag & ISIG) != 0);
    // Kept, not discarded, at the interrupt, and not echoed as ^C: what the
    // terminal holds then is the rest of the stream.
    modes.c_lflag |= NOFLSH;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &modes), 0);

    const Checked got = read_checked(master, 4 * mib, 64 * kib);
    EXPECT_EQ(got.bytes, 4 * mib);
    EXPECT_EQ(got.first_bad, std::nullopt);
    // On a terminal too, every signal as it started: at default, so that
    // Ctrl-Z stops it and Ctrl-C ends it.
    if (!missing(Need::Proc)) {
        EXPECT_EQ(child.signal_set("SigCgt") & ~runtime_caught, 0U);
        EXPECT_EQ(child.signal_set("SigIgn") & ~reserved_signals(), 0U);
        EXPECT_EQ(child.signal_set("SigBlk"), 0U);
    }

    const char interrupt = static_cast<char>(modes.c_cc[VINTR]);
    ASSERT_EQ(write(master, &interrupt, 1), 1);
    const auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(describe(*status), killed_by(SIGINT));
    EXPECT_EQ(read_to_eof(started.run.err.read.get()), "");
    const Checked rest =
        read_checked(master, static_cast<std::uint64_t>(queued(master)), 64 * kib, got.bytes);
    EXPECT_EQ(rest.first_bad, std::nullopt);
}

// A shell's background job on a terminal with TOSTOP is stopped by SIGTTOU at
// its first write; continued once the terminal lets it through, it writes
// the stream from its start.
TEST(Terminal, ABackgroundJobStopsAtItsFirstWriteAndStartsTheStreamWhenLetThrough)
{
    SKIP_WITHOUT(Need::Proc);
    SKIP_WITHOUT(Output::BackgroundTerminal);
    Started started(Output::BackgroundTerminal);
    Opened& output = started.output;
    Piped& run = started.run;
    const int master = output.ours.get();
    ASSERT_TRUE(eventually([&] { return run.child.state() == 'T'; }))
        << "not stopped by its terminal";
    EXPECT_EQ(queued(master), 0) << "wrote to its terminal from the background";

    termios modes{};
    ASSERT_EQ(tcgetattr(master, &modes), 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &modes), 0);
    run.child.signal(SIGCONT);
    const Checked got = read_checked(master, 4 * mib, 64 * kib);
    EXPECT_EQ(got.bytes, 4 * mib);
    EXPECT_EQ(got.first_bad, std::nullopt);

    ends_by_sigterm_saying_nothing(run);
}

class Memory : public testing::TestWithParam<Destination> {};

// Seconds into its run, it still writes, and its resident size has not grown.
TEST_P(Memory, ResidentSizeStaysFlatAtFullSpeed)
{
    SKIP_WITHOUT(Need::Proc);
    SKIP_WITHOUT(GetParam().output);
    Started started(GetParam().output);
    Opened& output = started.output;
    Piped& run = started.run;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t offset = 0;
    // Keeps it writing at full speed until `until` after the start.
    const auto keep_up_until = [&](std::chrono::milliseconds until) {
        while (std::chrono::steady_clock::now() - start < until) {
            if (output.ours.get() < 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            const Checked got = read_checked(output.ours.get(), 16 * mib, mib, offset);
            ASSERT_EQ(got.bytes, 16 * mib);
            ASSERT_EQ(got.first_bad, std::nullopt);
            offset += got.bytes;
        }
    };
    ASSERT_NO_FATAL_FAILURE(keep_up_until(250ms));
    const std::uint64_t early = run.child.resident_kib();
    ASSERT_NO_FATAL_FAILURE(keep_up_until(3250ms));
    // Only a signal or a failed write ends it; where this process reads, the
    // reads above have shown it writing.
    const std::optional<int> ended = run.child.wait(0ms);
    ASSERT_FALSE(ended) << "ended by itself: " << describe(ended.value_or(0));
    if (output.ours.get() < 0) {
        const std::uint64_t written = run.child.written();
        EXPECT_TRUE(eventually([&] { return run.child.written() > written; })) << "stopped writing";
    }
    const std::uint64_t late = run.child.resident_kib();
    // A little slack for the first touches of pages that were already mapped.
    EXPECT_LE(late, early + 256) << "grew from " << early << " KiB to " << late << " KiB";
    if (!sanitized) {
        EXPECT_LT(late, 4096U) << "resident size " << late << " KiB";
    }
}

// /dev/null takes the other block size.
INSTANTIATE_TEST_SUITE_P(Outputs, Memory,
                         testing::ValuesIn(rows_of({Output::Pipe, Output::DevNull})), by_name);

} // namespace
} // namespace hello_test
