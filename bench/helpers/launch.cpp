// The benchmark starts each writer and reader through this launcher:
//   hello_launch PROGRAM [ARG...]
// It writes PROGRAM's pid to descriptor 3, kills PROGRAM when sent SIGTERM or
// SIGINT (or when the benchmark itself dies), and once PROGRAM has ended writes
//   STATUS USER_S SYSTEM_S MAXRSS_KIB END_NS RCHAR WCHAR SYSCR SYSCW
// there: END_NS is CLOCK_MONOTONIC when it saw the end, the last four are
// PROGRAM's own /proc/PID/io counts, read before it is reaped.
// A child's ru_maxrss counts the process it was cloned from, and the
// benchmark's interpreter is several times larger than what it measures;
// this one is far smaller. Only it reaps PROGRAM, so a pid it kills is never
// a stranger's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

namespace {
constexpr int report = 3;

// What the kernel counted for pid's reads and writes; zeros if unreadable.
std::map<std::string, long long> io_of(pid_t pid)
{
    std::map<std::string, long long> counts;
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        counts[key.substr(0, key.size() - 1)] = value;
    }
    return counts;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || fcntl(report, F_SETFD, FD_CLOEXEC) != 0) {
        return 2;
    }
    // Blocked signals stay pending for sigwaitinfo, SIGCHLD too at its default.
    std::signal(SIGCHLD, SIG_DFL);
    sigset_t wanted;
    sigset_t before;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGINT);
    sigaddset(&wanted, SIGCHLD);
    sigprocmask(SIG_BLOCK, &wanted, &before);
    // Should the benchmark be killed, its writers must not run on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) { // it died before that took hold
        return 2;
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setsigmask(&attributes, &before);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], nullptr, &attributes, argv + 1, environ) != 0) {
        return 127;
    }
    dprintf(report, "%d\n", pid);

    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&wanted, &info) < 0) {
            continue;
        }
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        // Ctrl-C reaches the whole group; this one still has a report to make.
        if (info.si_signo == SIGTERM || info.si_signo == SIGINT) {
            kill(pid, SIGKILL);
            continue;
        }
        // Still a zombie, it keeps its counts; reaped, they are gone.
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != pid) {
            continue;
        }
        auto io = io_of(pid);
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            dprintf(report, "%d %ld.%06ld %ld.%06ld %ld %lld %lld %lld %lld %lld\n", status,
                    usage.ru_utime.tv_sec, usage.ru_utime.tv_usec, usage.ru_stime.tv_sec,
                    usage.ru_stime.tv_usec, usage.ru_maxrss,
                    static_cast<long long>(end.tv_sec) * 1000000000LL + end.tv_nsec, io["rchar"],
                    io["wchar"], io["syscr"], io["syscw"]);
            return 0;
        }
    }
}
