// What the program writes, and that nothing it is given changes it.
#include "outputs.hpp"
#include "process.hpp"
#include "stream.hpp"

#include <clocale>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace hello_test {
namespace {

using hello_test::PrintTo;

TEST(Stream, StartsWithTheWordTwiceThenHe)
{
    Piped run;
    EXPECT_EQ(read_some(run.out.read.get(), 12), "hellohellohe");
}

struct ReadSize {
    const char* name;
    std::size_t chunk;
    // Enough to cross some hundreds of the writer's block boundaries at varied
    // offsets; more finds nothing more, and small reads pay for every byte.
    std::uint64_t volume;
};

class StreamRead : public testing::TestWithParam<ReadSize> {};

// Reads of every size land anywhere inside the writer's blocks; whatever the
// cut, the bytes must join up into the one repetition.
TEST_P(StreamRead, IsTheRepetition)
{
    Piped run;
    const Checked got = read_checked(run.out.read.get(), GetParam().volume, GetParam().chunk);
    EXPECT_EQ(got.bytes, GetParam().volume);
    EXPECT_EQ(got.first_bad, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamRead,
    testing::Values(ReadSize{.name = "one_byte", .chunk = 1, .volume = 2 * mib},
                    ReadSize{.name = "seven", .chunk = 7, .volume = 8 * mib},
                    ReadSize{.name = "one_page", .chunk = 4096, .volume = 64 * mib},
                    ReadSize{.name = "odd_above_64KiB", .chunk = 100'003, .volume = 64 * mib},
                    ReadSize{.name = "one_MiB", .chunk = mib, .volume = 64 * mib}),
    by_name);

class WriteSize : public testing::TestWithParam<Destination> {};

// How the bytes leave matters as much as which: the block chosen for each kind
// of output must reach the kernel whole, one write each, not cut up by stdio.
// `meanwhile` is done to the output between the first counts and the last.
void expect_whole_blocks(const Destination& destination, const Options& options = {},
                         const std::function<void(Opened&)>& meanwhile = {})
{
    Opened output = open_output(destination.output);
    Options given = options;
    output.give(given);
    Piped run(given);
    // Our copy of its descriptor, kept only for what is done meanwhile.
    if (!meanwhile) {
        output.theirs.reset();
    }

    // Brings the writer to rest between two writes, and takes its counts.
    struct Counts {
        std::uint64_t calls = 0;
        std::uint64_t bytes = 0;
    };
    const auto at_rest = [&](Counts& counts) {
        if (destination.waits) {
            // Asleep on a full pipe, terminal or socket, it has finished every
            // write it counted; a stop could cut one short here.
            ASSERT_EQ(read_some(output.ours.get(), mib).size(), mib);
            ASSERT_TRUE(asleep_in_write(run.child));
        } else {
            // A stop comes between two writes; neither is cut short by it.
            ASSERT_TRUE(stopped_after_writes(run.child, run.child.write_calls() + 4))
                << "not stopped: " << run.child.report();
        }
        counts = {.calls = run.child.write_calls(), .bytes = run.child.written()};
    };
    // The first counts are taken past start-up, whose runtime may write a little
    // of its own (the sanitizers do).
    Counts first;
    Counts last;
    ASSERT_NO_FATAL_FAILURE(at_rest(first));
    if (meanwhile) {
        ASSERT_NO_FATAL_FAILURE(meanwhile(output));
        output.theirs.reset();
    }
    ASSERT_NO_FATAL_FAILURE(at_rest(last));
    const std::uint64_t calls = last.calls - first.calls;
    const std::uint64_t bytes = last.bytes - first.bytes;
    ASSERT_GE(calls, 4U);
    EXPECT_EQ(bytes, calls * destination.block)
        << calls << " writes of " << bytes << " bytes in all: " << bytes / calls << " each";
}

TEST_P(WriteSize, EveryWriteIsOneWholeBlock)
{
    SKIP_WITHOUT(Need::Proc);
    SKIP_WITHOUT(GetParam().output);
    expect_whole_blocks(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteSize, testing::ValuesIn(counted()), by_name);

// What the process is given beside its output, or what comes later.
enum class Circumstance {
    NoDev,      // a tmpfs over /dev: no /dev/stdout, only descriptor 1
    OneCpu,     // allowed to run on one CPU only
    SmallStack, // a stack limit of 64 KiB, far less than a block
    // Its pipe put into packet mode once it writes: the mode it found at start holds.
    PacketModeLater,
    // Counted after 256 MiB, far into its run: the block it chose at start holds.
    LongRun,
};

struct Under {
    const char* name;
    Output output;
    Circumstance circumstance;
};

class WriteSizeUnder : public testing::TestWithParam<Under> {};

// The block is chosen once, at start, by the output alone: whatever else the
// process may find at start, or the output becomes later, the output's row holds.
TEST_P(WriteSizeUnder, EveryWriteIsStillTheOutputsBlock)
{
    const Under& under = GetParam();
    SKIP_WITHOUT(Need::Proc);
    SKIP_WITHOUT(under.output);
    Options options;
    std::function<void(Opened&)> meanwhile;
    switch (under.circumstance) {
    case Circumstance::NoDev: {
        static const std::optional<std::string> why = []() -> std::optional<std::string> {
            try {
                run_to_end({"unshare", "--mount", "true"});
            } catch (const std::exception& error) {
                return std::string("no mount namespace of its own here, which takes root (") +
                       error.what() + ")";
            }
            return std::nullopt;
        }();
        if (why) {
            GTEST_SKIP() << *why;
        }
        // Opened first, since the tmpfs would hide a program that lives under
        // /dev, as in a scratch root in /dev/shm.
        static constexpr const char* script =
            "exec 3<\"$0\" && mount -t tmpfs -o size=4k hello-test /dev && exec /proc/self/fd/3";
        options.under = {"unshare", "--mount", "sh", "-c", script};
        break;
    }
    case Circumstance::OneCpu:
        options.one_cpu = true;
        break;
    case Circumstance::SmallStack:
        if (program_sanitized()) {
            GTEST_SKIP() << HELLO_PATH
                         << " carries AddressSanitizer, whose runtime needs more stack";
        }
        options.stack_limit = 64 * kib;
        break;
    case Circumstance::PacketModeLater:
        // The mode belongs to its end of the pipe, which our copy shares.
        meanwhile = [](Opened& output) {
            const int end = output.theirs.get();
            ASSERT_EQ(fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_DIRECT), 0);
        };
        break;
    case Circumstance::LongRun:
        // Past the mebibyte the first counts read.
        meanwhile = [](Opened& output) {
            const Checked got = read_checked(output.ours.get(), 256 * mib, mib, mib);
            ASSERT_EQ(got.bytes, 256 * mib);
            EXPECT_EQ(got.first_bad, std::nullopt);
        };
        break;
    }
    expect_whole_blocks(row_of(under.output), options, meanwhile);
}

INSTANTIATE_TEST_SUITE_P(Process, WriteSizeUnder,
                         testing::Values(Under{.name = "pipe_without_dev",
                                               .output = Output::Pipe,
                                               .circumstance = Circumstance::NoDev},
                                         Under{.name = "pipe_on_one_cpu",
                                               .output = Output::Pipe,
                                               .circumstance = Circumstance::OneCpu},
                                         Under{.name = "dev_null_on_one_cpu",
                                               .output = Output::DevNull,
                                               .circumstance = Circumstance::OneCpu},
                                         Under{.name = "dev_null_with_a_small_stack",
                                               .output = Output::DevNull,
                                               .circumstance = Circumstance::SmallStack},
                                         Under{.name = "pipe_put_in_packet_mode_later",
                                               .output = Output::Pipe,
                                               .circumstance = Circumstance::PacketModeLater},
                                         Under{.name = "pipe_after_256MiB",
                                               .output = Output::Pipe,
                                               .circumstance = Circumstance::LongRun}),
                         by_name);

struct DatagramOutput {
    const char* name;
    Output output; // a datagram socket, UDP or a packet pipe
    SocketTuning tuning{};
    // The size of the largest datagram: the block, or where the send buffer
    // holds less, the most whole words it takes.
    std::uint64_t datagram;
};

class Datagrams : public testing::TestWithParam<DatagramOutput> {};

struct Received {
    std::uint64_t bytes = 0;
    int count = 0;
    std::size_t largest = 0;
    // The first datagram that is not whole words from a word's start: which,
    // its size and where its words go wrong.
    std::optional<std::string> first_bad;
    // The first byte that is not the next of the repetition, counting every
    // datagram in the order they came.
    std::optional<Divergence> stream_bad;
    std::optional<int> ended; // the program's wait status, if it ended
};

// Takes datagrams (or a pipe's packets) until `volume` bytes, a bad datagram,
// the program's end or the time limit.
Received receive(int fd, bool pipe, Child& child, std::uint64_t volume)
{
    Received got;
    // Larger than any datagram, so that none is cut; MSG_TRUNC gives the real
    // length of one that was.
    std::string datagram(256 * kib, '\0');
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (got.bytes < volume && !got.first_bad && !got.ended &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            got.ended = child.wait(0ms);
            continue;
        }
        const ssize_t n = pipe ? read(fd, datagram.data(), datagram.size())
                               : recv(fd, datagram.data(), datagram.size(), MSG_TRUNC);
        if (n <= 0) {
            // End of file on a record socket: the program has gone.
            got.ended = child.wait();
            continue;
        }
        const auto size = static_cast<std::size_t>(n);
        const std::string_view piece = std::string_view(datagram).substr(0, size);
        if (size % 5 != 0 || size > datagram.size() || mismatch(piece)) {
            got.first_bad = "datagram " + std::to_string(got.count) + ", " + std::to_string(size) +
                            " bytes: " + testing::PrintToString(mismatch(piece));
        }
        if (!got.stream_bad) {
            got.stream_bad = mismatch(piece, got.bytes);
        }
        got.largest = std::max(got.largest, size);
        got.bytes += size;
        ++got.count;
    }
    return got;
}

// A datagram socket delivers each write whole or not at all: one too large
// fails (EMSGSIZE), or is cut by a reader that takes the largest UDP datagram.
// A packet pipe cuts a write into packets of PIPE_BUF bytes, whole words only
// if the write fits one.
TEST_P(Datagrams, EachIsWholeWordsThatFitAndTheWordsKeepFlowing)
{
    const DatagramOutput& datagrams = GetParam();
    SKIP_WITHOUT(datagrams.output);
    Started started(datagrams.output, datagrams.tuning);
    Opened& output = started.output;
    Piped& run = started.run;

    const Received got =
        receive(output.ours.get(), datagrams.output == Output::PacketPipe, run.child, 4 * mib);
    ASSERT_EQ(got.ended, std::nullopt)
        << describe(got.ended.value_or(0)) << " after " << got.count << " datagrams";
    EXPECT_EQ(got.first_bad, std::nullopt) << "of " << got.count;
    // Only UDP drops datagrams, when they find no room at the reader.
    if (datagrams.output != Output::Udp) {
        EXPECT_EQ(got.stream_bad, std::nullopt);
    }
    EXPECT_GE(got.bytes, 4 * mib);
    EXPECT_EQ(got.largest, datagrams.datagram)
        << (got.largest > 65'507 ? "more than UDP can carry" : "");

    ends_by_sigterm_saying_nothing(run);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, Datagrams,
    testing::Values(DatagramOutput{.name = "udp_loopback",
                                   .output = Output::Udp,
                                   .datagram = block_of(Output::DatagramSocket)},
                    DatagramOutput{.name = "unix_datagram",
                                   .output = Output::DatagramSocket,
                                   .datagram = block_of(Output::DatagramSocket)},
                    // The kernel doubles it to 16 KiB, less than the datagram block.
                    DatagramOutput{.name = "unix_seqpacket_small_buffer",
                                   .output = Output::SeqPacketSocket,
                                   .tuning = {.send_buffer = 8 * kib},
                                   .datagram = (16 * kib - 32) / 5 * 5},
                    // Raised to the kernel's least, 4608 bytes, which holds less than 8 KiB: a
                    // datagram may take all of it but 32 bytes.
                    DatagramOutput{.name = "unix_datagram_least_buffer",
                                   .output = Output::DatagramSocket,
                                   .tuning = {.send_buffer = 1},
                                   .datagram = 4575},
                    // Doubled to 4636; less 32 leaves 4604 bytes, of which 920 words fit.
                    DatagramOutput{.name = "unix_datagram_odd_buffer",
                                   .output = Output::DatagramSocket,
                                   .tuning = {.send_buffer = 2318},
                                   .datagram = 4600},
                    // Doubled to 4642; less 32 leaves 4610 bytes, just whole words.
                    DatagramOutput{.name = "unix_datagram_buffer_of_4642",
                                   .output = Output::DatagramSocket,
                                   .tuning = {.send_buffer = 2321},
                                   .datagram = 4610},
                    // Doubled to 8200: above the block, but not by 32 bytes.
                    DatagramOutput{.name = "unix_datagram_buffer_of_8200",
                                   .output = Output::DatagramSocket,
                                   .tuning = {.send_buffer = 4100},
                                   .datagram = 8165},
                    DatagramOutput{.name = "unix_seqpacket_buffer_of_8200",
                                   .output = Output::SeqPacketSocket,
                                   .tuning = {.send_buffer = 4100},
                                   .datagram = 8165},
                    // UDP would carry more, but the block follows the send
                    // buffer whatever the family.
                    DatagramOutput{.name = "udp_buffer_of_4636",
                                   .output = Output::Udp,
                                   .tuning = {.send_buffer = 2318},
                                   .datagram = 4600},
                    DatagramOutput{.name = "packet_pipe",
                                   .output = Output::PacketPipe,
                                   .datagram = block_of(Output::PacketPipe)}),
    by_name);

// What the program could change in its output's open file, or socket,
// which a copy of its descriptor shares.
struct Settings {
    int status_flags = 0;      // F_GETFL: O_APPEND, O_NONBLOCK, O_DIRECT
    timeval send_timeout{};    // SO_SNDTIMEO
    timeval receive_timeout{}; // SO_RCVTIMEO
    int send_buffer = 0;       // SO_SNDBUF
    int no_delay = 0;          // TCP_NODELAY
    int cork = 0;              // TCP_CORK
    int pipe_size = 0;         // F_GETPIPE_SZ
    // A terminal's c_iflag, c_oflag, c_cflag and c_lflag.
    std::array<tcflag_t, 4> modes{};
    bool operator==(const Settings& other) const
    {
        return status_flags == other.status_flags &&
               send_timeout.tv_sec == other.send_timeout.tv_sec &&
               send_timeout.tv_usec == other.send_timeout.tv_usec &&
               receive_timeout.tv_sec == other.receive_timeout.tv_sec &&
               receive_timeout.tv_usec == other.receive_timeout.tv_usec &&
               send_buffer == other.send_buffer && no_delay == other.no_delay &&
               cork == other.cork && pipe_size == other.pipe_size && modes == other.modes;
    }
};

void PrintTo(const Settings& settings, std::ostream* os)
{
    *os << "flags " << std::hex << settings.status_flags << std::dec << ", send timeout "
        << settings.send_timeout.tv_sec << " s " << settings.send_timeout.tv_usec
        << " us, receive timeout " << settings.receive_timeout.tv_sec << " s "
        << settings.receive_timeout.tv_usec << " us, send buffer " << settings.send_buffer
        << ", TCP_NODELAY " << settings.no_delay << ", TCP_CORK " << settings.cork << ", pipe size "
        << settings.pipe_size << ", terminal modes" << std::hex;
    for (const tcflag_t mode : settings.modes) {
        *os << ' ' << mode;
    }
    *os << std::dec;
}

Settings settings_of(int fd)
{
    Settings settings{.status_flags = fcntl(fd, F_GETFL)};
    socklen_t size = sizeof settings.send_timeout;
    getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &settings.send_timeout, &size);
    size = sizeof settings.receive_timeout;
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &settings.receive_timeout, &size);
    size = sizeof settings.send_buffer;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &settings.send_buffer, &size);
    size = sizeof settings.no_delay;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &settings.no_delay, &size);
    size = sizeof settings.cork;
    getsockopt(fd, IPPROTO_TCP, TCP_CORK, &settings.cork, &size);
    settings.pipe_size = fcntl(fd, F_GETPIPE_SZ);
    termios modes{};
    if (tcgetattr(fd, &modes) == 0) {
        settings.modes = {modes.c_iflag, modes.c_oflag, modes.c_cflag, modes.c_lflag};
    }
    return settings;
}

class Unchanged : public testing::TestWithParam<Destination> {};

// It sets no timeout of its own, leaves a file appending or not as it was, and
// a pipe's size, a terminal's modes and TCP's options alone: whatever its
// output was set to, it still is while the program writes.
TEST_P(Unchanged, TheOutputsSettingsWhileItWrites)
{
    const Output kind = GetParam().output;
    SKIP_WITHOUT(kind);
    Opened output = open_output(kind);
    const Settings before = settings_of(output.theirs.get());
    Options options;
    output.give(options);
    Piped run(options);
    // Kept: our copy of its descriptor, which shares what it set.
    if (output.file) {
        ASSERT_TRUE(eventually([&] {
            struct stat st {};
            return fstat(output.ours.get(), &st) == 0 && st.st_size > 0;
        })) << "wrote nothing";
    } else {
        ASSERT_FALSE(read_some(output.ours.get(), 1, 1).empty()) << "wrote nothing";
    }
    EXPECT_EQ(settings_of(output.theirs.get()), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Unchanged,
                         testing::ValuesIn(rows_of({Output::Pipe, Output::RegularFile,
                                                    Output::AppendedFile, Output::Terminal,
                                                    Output::StreamSocket, Output::Tcp,
                                                    Output::DatagramSocket, Output::Udp})),
                         by_name);

enum class Input { Inherited, Closed, DevNull, SilentPipe, PipeHoldingData };

struct Given {
    const char* name;
    std::vector<std::string> args{};
    std::optional<std::vector<std::string>> env{}; // unset: the test's own
    Input input = Input::Inherited;
    bool stderr_closed = false;
    // Set: the environment names this locale, and the case is skipped where it
    // is not installed.
    const char* locale = nullptr;
    // A library preloaded into the program reports on standard error each
    // getenv and secure_getenv it calls.
    bool getenv_reported = false;
};

std::vector<std::string> many_args()
{
    std::vector<std::string> args{};
    args.reserve(2000);
    for (int i = 0; i < 2000; ++i) {
        args.push_back("arg" + std::to_string(i));
    }
    return args;
}

// A mapped file that is a shared object, or a program (PIE) such as itself.
bool shared_object(const std::string& path)
{
    const std::string start = read_some(open_or_die(path.c_str(), O_RDONLY).get(), 18, 18);
    // e_type, after the 16 bytes of e_ident: ET_DYN (3), little-endian.
    return start.size() == 18 &&
           start.starts_with("\x7f"
                             "ELF") &&
           start[16] == 3 && start[17] == 0;
}

// The files it maps that are neither itself nor a shared object: what it read.
std::vector<std::string> files_read(const Child& child)
{
    const std::string self = child.program_file();
    std::vector<std::string> read;
    for (const std::string& path : child.mapped_files()) {
        if (path != self && !shared_object(path)) {
            read.push_back(path);
        }
    }
    return read;
}

// Those of its descriptors above 2 that it was not given: what it opened. A
// child inherits each of this process's descriptors that does not close on
// exec, as from whatever started the suite.
std::vector<int> opened_by(const Child& child)
{
    std::vector<int> opened;
    for (const int fd : child.descriptors()) {
        if (fd > 2 && (fcntl(fd, F_GETFD) < 0 || (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0)) {
            opened.push_back(fd);
        }
    }
    return opened;
}

std::vector<std::string> this_environment()
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    return env;
}

class Ignored : public testing::TestWithParam<Given> {};

// Whatever it is given, it writes the repetition and nothing else, and reads
// no file, input or variable: it maps no file but itself and its shared
// objects, holds no descriptor it was not given, and asks for no variable.
TEST_P(Ignored, FirstMebibyteIsTheRepetitionAndStderrStaysEmpty)
{
    const Given& given = GetParam();
    Options options;
    options.args = given.args;
    options.env = given.env;
    if (given.locale != nullptr) {
        const locale_t installed = newlocale(LC_ALL_MASK, given.locale, nullptr);
        if (installed == nullptr) {
            GTEST_SKIP() << "the locale " << given.locale << " is not installed";
        }
        freelocale(installed);
    }
    if (given.getenv_reported) {
        if (!program_interpreted()) {
            GTEST_SKIP() << HELLO_PATH << " is static: no loader preloads a library into it";
        }
        if (program_sanitized()) {
            GTEST_SKIP() << HELLO_PATH
                         << " carries AddressSanitizer, whose runtime asks for variables of its "
                            "own and must be loaded first";
        }
        options.env = this_environment();
        options.env->push_back("LD_PRELOAD=" HELLO_GETENV_SPY);
    }
    Fd input;
    Pipe silent = make_pipe();
    const std::string typed_ahead = "typed ahead\n";
    switch (given.input) {
    case Input::Inherited:
        break;
    case Input::Closed:
        options.in = -1;
        break;
    case Input::DevNull:
        input = open_or_die("/dev/null", O_RDONLY);
        options.in = input.get();
        break;
    case Input::SilentPipe:
        // Our write end stays open and silent for the whole run.
        options.in = silent.read.get();
        break;
    case Input::PipeHoldingData:
        // Input meant for whatever reads the terminal after it.
        ASSERT_EQ(write(silent.write.get(), typed_ahead.data(), typed_ahead.size()),
                  static_cast<ssize_t>(typed_ahead.size()));
        options.in = silent.read.get();
        break;
    }
    if (given.stderr_closed) {
        options.err = -1;
    }

    Piped run(options);
    const std::string got = read_some(run.out.read.get(), mib);
    ASSERT_EQ(got.size(), mib);
    EXPECT_EQ(mismatch(got), std::nullopt);
    // Past its start-up: what it read then is still mapped, or held open.
    if (!missing(Need::Proc)) {
        EXPECT_EQ(files_read(run.child), std::vector<std::string>{});
        EXPECT_EQ(opened_by(run.child), std::vector<int>{});
    }

    // A variable asked for would be on standard error here.
    ends_by_sigterm_saying_nothing(run);
    if (given.input == Input::PipeHoldingData) {
        EXPECT_EQ(queued(silent.read.get()), static_cast<int>(typed_ahead.size()))
            << "took some of its standard input";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Ignored,
    testing::Values(Given{.name = "no_arguments"}, Given{.name = "help", .args = {"--help"}},
                    Given{.name = "count_option", .args = {"-n", "5"}},
                    Given{.name = "version", .args = {"--version"}},
                    Given{.name = "empty_argument", .args = {""}},
                    Given{.name = "argument_of_100KiB", .args = {std::string(100 * kib, 'x')}},
                    Given{.name = "two_thousand_arguments", .args = many_args()},
                    Given{.name = "not_utf8", .args = {"\xff\xfe\x80", "caf\xe9"}},
                    Given{.name = "empty_environment", .env = std::vector<std::string>{}},
                    // A locale that is not installed must not matter.
                    Given{.name = "unknown_locale",
                          .env = std::vector<std::string>{"LC_ALL=xx_YY.invalid",
                                                          "LANG=xx_YY.invalid"}},
                    // One that is: a program that loaded it would map its files.
                    Given{.name = "installed_locale",
                          .env = std::vector<std::string>{"LC_ALL=C.UTF-8", "LANG=C.UTF-8"},
                          .locale = "C.UTF-8"},
                    Given{.name = "getenv_reported", .getenv_reported = true},
                    Given{.name = "stdin_closed", .input = Input::Closed},
                    Given{.name = "stdin_dev_null", .input = Input::DevNull},
                    Given{.name = "stdin_pipe_never_written", .input = Input::SilentPipe},
                    Given{.name = "stdin_pipe_holding_data", .input = Input::PipeHoldingData},
                    Given{.name = "stderr_closed", .stderr_closed = true}),
    by_name);

// The paths a trace shows opened, but for what the loader opens: its cache,
// the shared objects it maps, and the places it looks for them in vain.
std::vector<std::string> opened_files(const std::string& trace)
{
    std::vector<std::string> opened;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const auto from = line.find('"');
        const auto to = line.find('"', from + 1);
        if (from == std::string::npos || to == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(from + 1, to - from - 1);
        const bool failed = line.find(" = -1 ") != std::string::npos;
        const bool loaders = path == "/etc/ld.so.cache" ||
                             (failed ? path.find(".so") != std::string::npos : shared_object(path));
        if (!loaders) {
            opened.push_back(line);
        }
    }
    return opened;
}

// A file opened and closed again at start leaves no mapping and no
// descriptor behind; a trace of every open sees it, in either build.
TEST(Files, NoneOpenedButWhatTheLoaderLoads)
{
    if (program_sanitized()) {
        GTEST_SKIP() << HELLO_PATH
                     << " carries AddressSanitizer, whose runtime opens files of its own";
    }
    SKIP_WITHOUT(Need::Tracer);
    Options options;
    // The trace goes to standard error, where the program writes nothing; a
    // real locale is set, as in most shells.
    options.under = {"strace", "-qq", "-e", "trace=open,openat,openat2,creat", "-e", "signal=none"};
    options.env = std::vector<std::string>{"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    Piped run(options);
    const Checked got = read_checked(run.out.read.get(), mib, 64 * kib);
    ASSERT_EQ(got.bytes, mib);
    EXPECT_EQ(got.first_bad, std::nullopt);
    // The reader leaves: SIGPIPE ends the program, and strace as it did.
    run.out.read.reset();
    const auto status = run.child.wait();
    ASSERT_TRUE(status) << "still running after its reader left";
    EXPECT_EQ(describe(*status), killed_by(SIGPIPE));
    const std::string trace = read_to_eof(run.err.read.get());
    EXPECT_EQ(opened_files(trace), std::vector<std::string>{}) << trace;
}

// Run under strace, the program's standard error holding the trace, which
// is all that comes there: until its reader takes `count` bytes and leaves.
struct Traced {
    std::string trace{};
    Checked got{};
    std::optional<int> ended_early{}; // before its reader left
};

Traced traced(const std::vector<std::string>& strace_options, std::uint64_t count)
{
    Options options;
    options.under = {"strace", "-qq", "-e", "signal=none"};
    options.under.insert(options.under.end(), strace_options.begin(), strace_options.end());
    Piped run(options);
    Traced result;
    result.got = read_checked(run.out.read.get(), count, 64 * kib);
    result.ended_early = run.child.wait(0ms);
    run.out.read.reset();
    run.child.wait();
    result.trace = read_to_eof(run.err.read.get());
    return result;
}

// What it learns of its output comes from one fstat of descriptor 1; refused
// that, it knows no kind, and still writes while it can.
TEST(Kind, UnknownWhenFstatFailsTheRepetitionStillFlows)
{
    if (program_sanitized()) {
        GTEST_SKIP() << HELLO_PATH << " carries AddressSanitizer, whose runtime calls fstat too";
    }
    SKIP_WITHOUT(Need::Tracer);
    // The loader's own calls come first; the program's is the last one on
    // descriptor 1 before it writes, found by a first run.
    const Traced first = traced({"-e", "trace=fstat,newfstatat,statx"}, 64 * kib);
    ASSERT_EQ(first.got.bytes, 64 * kib) << first.trace;
    std::istringstream lines(first.trace);
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(line.substr(0, line.find('(')));
        if (line.find("(1, ") != std::string::npos) {
            break;
        }
    }
    ASSERT_FALSE(calls.empty()) << "no fstat of descriptor 1 traced:\n" << first.trace;
    const std::string name = calls.back();
    const auto nth = std::count(calls.begin(), calls.end(), name);

    const Traced refused = traced(
        {"-e", "trace=" + name, "-e", "inject=" + name + ":error=EIO:when=" + std::to_string(nth)},
        mib);
    EXPECT_NE(refused.trace.find("(1, "), std::string::npos) << refused.trace;
    EXPECT_NE(refused.trace.find("EIO (Input/output error) (INJECTED)"), std::string::npos)
        << refused.trace;
    EXPECT_EQ(refused.ended_early, std::nullopt)
        << describe(refused.ended_early.value_or(0)) << " after " << refused.got.bytes << " bytes";
    EXPECT_EQ(refused.got.bytes, mib);
    EXPECT_EQ(refused.got.first_bad, std::nullopt);
}

// A write that takes nothing is tried again (the manual page's BUGS), not
// taken for a failure: one such return, made up by the tracer, and the
// repetition flows on.
TEST(Writes, OneThatTakesNothingIsTriedAgain)
{
    if (program_sanitized()) {
        GTEST_SKIP() << HELLO_PATH
                     << " carries AddressSanitizer, whose runtime writes into a pipe of its own";
    }
    SKIP_WITHOUT(Need::Tracer);
    const Traced run = traced({"-e", "trace=write", "-e", "inject=write:retval=0:when=3"}, mib);
    EXPECT_NE(run.trace.find("= 0 (INJECTED)"), std::string::npos) << run.trace;
    EXPECT_EQ(run.ended_early, std::nullopt)
        << describe(run.ended_early.value_or(0)) << " after " << run.got.bytes << " bytes";
    EXPECT_EQ(run.got.bytes, mib);
    EXPECT_EQ(run.got.first_bad, std::nullopt);
}

// Nor does it set a timer whose signal could end it. An alarm of a minute
// would take a minute to go off; a trace sees it set at once.
TEST(Timers, NoneIsSet)
{
    SKIP_WITHOUT(Need::Tracer);
    const Traced run = traced({"-e", "trace=alarm,setitimer,timer_create,timer_settime,"
                                     "timerfd_create,timerfd_settime"},
                              mib);
    EXPECT_EQ(run.got.bytes, mib);
    EXPECT_EQ(run.got.first_bad, std::nullopt);
    EXPECT_EQ(run.ended_early, std::nullopt) << describe(run.ended_early.value_or(0));
    EXPECT_EQ(run.trace, "");
}

} // namespace
} // namespace hello_test
