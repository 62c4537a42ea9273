// The benchmark starts each writer through this launcher:
//   hello_launch PROGRAM [ARG...]
// It writes PROGRAM's pid to descriptor 3, kills PROGRAM when sent SIGTERM,
// and once PROGRAM has ended writes "STATUS USER_S SYSTEM_S MAXRSS_KIB" there.
// A child's ru_maxrss counts the process it was cloned from, and the
// benchmark's interpreter is several times larger than what it measures;
// this one is far smaller. Only it reaps PROGRAM, so a pid it kills is never
// a stranger's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {
constexpr int report = 3;
}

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
    sigaddset(&wanted, SIGCHLD);
    sigprocmask(SIG_BLOCK, &wanted, &before);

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
        if (info.si_signo == SIGTERM) {
            kill(pid, SIGKILL);
            continue;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            dprintf(report, "%d %ld.%06ld %ld.%06ld %ld\n", status, usage.ru_utime.tv_sec,
                    usage.ru_utime.tv_usec, usage.ru_stime.tv_sec, usage.ru_stime.tv_usec,
                    usage.ru_maxrss);
            return 0;
        }
    }
}
