// The benchmark's start-up timer:
//   hello_start pipe|full COUNT CPU PROGRAM [ARG...]
// Starts PROGRAM COUNT times on CPU (-1: wherever this one may run), and
// prints one time in nanoseconds a line:
// with "pipe", from spawn to the first 12 bytes read from its output pipe
// (then it is killed); with "full", from spawn to its exit into /dev/full.
// A program that gives no bytes, or has not ended after 5 s, ends the timing
// with status 3 (some peers write on into /dev/full for ever).
// Done here rather than in the benchmark's interpreter, whose own pauses
// would be larger than the times measured. A child takes the affinity of
// the thread that spawns it, so this one moves to CPU for the spawn and back
// at once: it waits on its own CPU, as a shell would not share the child's.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace {
// The program being timed, for the signal that ends this one early.
volatile pid_t running = 0;

void stop_running(int signal)
{
    if (running > 0) {
        kill(running, SIGKILL);
    }
    _exit(128 + signal);
}

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// posix_spawn from the target CPU, if any, so that the child starts there,
// then back to this one's own CPUs; start is when it was asked for.
bool spawn_on(pid_t& pid, long long& start, char** argv, const posix_spawn_file_actions_t* actions,
              const posix_spawnattr_t* attributes, const cpu_set_t* target, const cpu_set_t* own)
{
    if (target != nullptr) {
        sched_setaffinity(0, sizeof *target, target);
    }
    start = now_ns();
    const bool started = posix_spawn(&pid, argv[0], actions, attributes, argv, environ) == 0;
    if (target != nullptr) {
        sched_setaffinity(0, sizeof *own, own);
    }
    return started;
}

// One start; the time in nanoseconds, or -1 if it gave no bytes or did not end.
long long one_start(bool pipe, char** argv, const cpu_set_t* target, const cpu_set_t* own)
{
    int out[2] = {-1, -1};
    if (pipe && ::pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    const int sink = pipe ? out[1] : open("/dev/full", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sink, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // As a shell starts it: SIGPIPE at its default, nothing blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    long long start = 0;
    const bool started = spawn_on(pid, start, argv, &actions, &attributes, target, own);
    running = started ? pid : 0;
    long long end = -1;
    close(sink);
    if (started && pipe) {
        char bytes[12];
        std::size_t got = 0;
        pollfd ready{out[0], POLLIN, 0};
        // Generous: a busy machine may take a while, but never this long.
        while (got < sizeof bytes && poll(&ready, 1, 10000) == 1) {
            const ssize_t n = read(out[0], bytes + got, sizeof bytes - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got == sizeof bytes) {
            end = now_ns();
        }
        kill(pid, SIGKILL);
    }
    if (started && !pipe) {
        // Its pidfd becomes readable when it ends, so the wait can time out.
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        pollfd ready{ended, POLLIN, 0};
        if (ended >= 0 && poll(&ready, 1, 5000) == 1) {
            end = now_ns();
        } else {
            kill(pid, SIGKILL);
        }
        if (ended >= 0) {
            close(ended);
        }
    }
    int status = 0;
    if (started) {
        waitpid(pid, &status, 0);
        running = 0;
    }
    if (pipe) {
        close(out[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return end < 0 ? -1 : end - start;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc < 5 || (mode != "pipe" && mode != "full")) {
        std::fputs("usage: hello_start pipe|full COUNT CPU PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    // Should the benchmark die, neither this nor the program timed runs on.
    std::signal(SIGTERM, stop_running);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) {
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const long cpu = std::strtol(argv[3], nullptr, 10);
    cpu_set_t own;
    cpu_set_t target;
    CPU_ZERO(&target);
    if (cpu >= 0) {
        CPU_SET(static_cast<std::size_t>(cpu), &target);
    }
    if (sched_getaffinity(0, sizeof own, &own) != 0) {
        return 2;
    }
    for (long i = 0; i < count; ++i) {
        const long long ns =
            one_start(mode == "pipe", argv + 4, cpu >= 0 ? &target : nullptr, &own);
        if (ns < 0) {
            return 3;
        }
        std::printf("%lld\n", ns);
    }
    return 0;
}
