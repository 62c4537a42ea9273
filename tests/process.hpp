// Starts the program as a shell would, and watches it run and end: its
// process, what the kernel says of it, and what the machine may lack.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hello_test {

using namespace std::chrono_literals;

// Long enough that a slow, busy machine never fails a test by waiting.
constexpr std::chrono::milliseconds patience = 60s;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Ends the case with the error, for a set-up call that failed.
[[noreturn]] void fail(const std::string& what, int error = errno);

// Where a child runs in its terminal's session.
enum class Group {
    Leader, // it leads the session, its group in the foreground
    // In a background group that another process of the session keeps, as a
    // shell's job: the terminal stops it by SIGTTOU where TOSTOP says so.
    Background,
    // Alone in a background group whose parent is outside the session: the
    // terminal fails its writes with EIO instead of stopping it.
    Orphaned,
};

struct FileSizeLimit {
    rlim_t soft;
    rlim_t hard;
};

struct Options {
    std::vector<std::string> args;               // after argv[0]
    std::optional<std::vector<std::string>> env; // unset: this process's environment
    // What the child gets as descriptors 0, 1 and 2: one of ours, or -1 for
    // closed. Left alone, it inherits ours, as from a shell.
    int in = STDIN_FILENO;
    int out = STDOUT_FILENO;
    int err = STDERR_FILENO;
    // Signals the child starts with ignored, as a parent may leave them; the
    // others are at default.
    std::vector<int> ignored;
    // Signals the child starts with blocked; the others are unblocked.
    std::vector<int> blocked;
    // Set: the child's limits on the size of a file it writes (RLIMIT_FSIZE),
    // in place before it runs, so that it cannot raise the hard one.
    std::optional<FileSizeLimit> file_size_limit;
    // Set: its stack limit (RLIMIT_STACK), soft and hard, set as that one is.
    std::optional<rlim_t> stack_limit;
    // Allowed to run only on the first CPU this process may run on.
    bool one_cpu = false;
    // Set: this terminal, on 0 and 1, is the child's controlling terminal, and
    // in and out are not used; group says where in its session the child runs.
    std::string terminal;
    Group group = Group::Leader;
    // Set: a command the program runs under, such as a tracer, its first word
    // found on PATH; the program and its arguments follow it.
    std::vector<std::string> under;
};

// The system call a process sleeps in, or a stopped one made last, from
// /proc/PID/syscall.
struct SystemCall {
    long number = -1;         // -1 when it is in none
    std::uint64_t fd = 0;     // the first argument
    std::uint64_t buffer = 0; // the second
    std::string line;         // as the kernel gave it, for a failure's message
};

// A started program; ended with SIGKILL and reaped if a test leaves it running.
class Child {
public:
    explicit Child(const Options& options);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    [[nodiscard]] pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Polls until the process ends; its wait status, or nothing if it still runs.
    std::optional<int> wait(std::chrono::milliseconds limit = patience);
    // The kernel's view of the running process, from /proc.
    [[nodiscard]] char state() const;
    [[nodiscard]] std::uint64_t written() const;     // wchar of /proc/PID/io
    [[nodiscard]] std::uint64_t write_calls() const; // syscw of /proc/PID/io
    [[nodiscard]] std::uint64_t cpu_ticks() const;   // utime + stime
    [[nodiscard]] std::uint64_t resident_kib() const;
    // A signal set of /proc/PID/status ("SigIgn", "SigBlk", "SigCgt"): bit
    // n - 1 stands for signal n.
    [[nodiscard]] std::uint64_t signal_set(const std::string& name) const;
    [[nodiscard]] SystemCall sleeping_call() const; // /proc/PID/syscall
    // What it has open: the file it runs (/proc/PID/exe), the files it maps,
    // each once (/proc/PID/maps), and its descriptors (/proc/PID/fd), in order.
    [[nodiscard]] std::string program_file() const;
    [[nodiscard]] std::vector<std::string> mapped_files() const;
    [[nodiscard]] std::vector<int> descriptors() const;
    // How it ended, or its state and where it sleeps, and its counts: what a
    // failing case prints for every child it has.
    [[nodiscard]] std::string report() const;

private:
    [[nodiscard]] std::vector<std::string> stat_fields() const;
    [[nodiscard]] std::string counts() const;

    pid_t pid_ = -1;
    // In a background group: the session's leader, this process's child, and
    // the group, which may hold a keeper beside the program.
    pid_t leader_ = -1;
    pid_t group_ = -1;
    std::optional<int> status_; // once reaped
    std::string final_counts_;
};

// Whether the program the suite runs, which need not be this build's, carries
// AddressSanitizer's runtime: its file names the runtime's entry point.
bool program_sanitized();
// Whether it is started by the loader (it has a PT_INTERP), which a static
// program is not: only then does LD_PRELOAD reach it.
bool program_interpreted();

// Polls `probe` every `interval` until it returns true or patience runs out.
bool eventually(const std::function<bool()>& probe,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// Waits until the child sleeps and its count of written bytes has stopped moving.
bool asleep_in_write(const Child& child);
// Lets a child that never waits write for a moment at a time between stops,
// until it has made `writes` write calls in all; whether it is then stopped,
// not ended. Into a file it writes only a few blocks more than that.
bool stopped_after_writes(const Child& child, std::uint64_t writes);

// What some cases need that a build root or a container may lack: /proc with
// each process's counts, loopback networking, pseudo-terminals (/dev/pts),
// strace, a file that takes O_DIRECT, and an ext4 image it may mount (root,
// a loop device, mkfs.ext4).
enum class Need { Proc, Loopback, Terminal, Tracer, DirectFile, Ext4 };
// Why the machine lacks it, or nothing when it has it; each is decided once.
const std::optional<std::string>& missing(Need need);
// Ends the case as skipped, saying why, when the machine lacks `need`: a
// Need, or an Output (outputs.hpp), which needs what opening it takes.
#define SKIP_WITHOUT(need)                                                                         \
    if (const auto& why_skipped = ::hello_test::missing(need))                                     \
    GTEST_SKIP() << *why_skipped

// Names a parameterised case after the `name` of its parameter.
constexpr auto by_name = [](const auto& param_info) { return std::string(param_info.param.name); };

// A failing parameterised case prints as its name, not as the bytes of its
// parameter; test files bring it in with `using hello_test::PrintTo;`.
template <class Case>
concept Named = requires(const Case& c)
{
    std::string_view(c.name);
};

template <Named Case> void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Runs a command to its end, its output and errors discarded, failing unless
// it exits with 0; its first word is looked for on PATH, then in the
// directories of system commands.
void run_to_end(std::vector<std::string> words);

std::string describe(int wait_status);
std::string killed_by(int sig);
std::string exited_with(int code);

} // namespace hello_test
