// Starting the program, in a session of its own or as a shell's job, and
// what /proc says of it while it runs.
#include "process.hpp"
#include "outputs.hpp"
#include "stream.hpp"

#include <csignal>
#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace hello_test {

void fail(const std::string& what, int error)
{
    throw std::system_error(error, std::generic_category(), what);
}

namespace {

using Clock = std::chrono::steady_clock;

// The tests' own writes to a child that has gone must fail, not kill them.
class IgnoreSigpipe : public testing::Environment {
public:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] testing::Environment* const ignore_sigpipe =
    testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// The children alive now, so that a failing check can say what each was doing.
std::vector<const Child*>& children()
{
    static std::vector<const Child*> alive;
    return alive;
}

class ReportChildren : public testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed()) {
            for (const Child* child : children()) {
                std::cout << "  " << child->report() << '\n';
            }
        }
    }
};
// After the printer of the failure itself, which gtest puts first.
[[maybe_unused]] const bool reporting = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ReportChildren);
    return true;
}();

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t field_after(const std::string& text, const std::string& key, int base = 10)
{
    const auto at = text.find(key);
    if (at == std::string::npos) {
        throw std::runtime_error("no " + key);
    }
    return std::stoull(text.substr(at + key.size()), nullptr, base);
}

using Spawn = std::function<int(pid_t*)>;

// Holds nothing open, so that no end this process waits on stays open in it.
[[noreturn]] void hold()
{
    close_range(0, ~0U, 0);
    for (;;) {
        pause();
    }
}

// Small enough for a pipe to take whole, in the processes that start a job.
bool send_all(int fd, const void* data, std::size_t size)
{
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

// The program's pid, or minus the error that kept it from starting, and its group.
struct JobReport {
    int program = 0;
    int group = 0;
};

// Starts the program, reports it and ends, so that the program comes to the
// nearest subreaper: this suite's process, which can then wait for it.
[[noreturn]] void start_and_end(const Spawn& spawn, int report)
{
    pid_t pid = -1;
    const int error = spawn(&pid);
    const JobReport started{.program = error == 0 ? pid : -error, .group = getpgrp()};
    _exit(send_all(report, &started, sizeof started) ? 0 : 1);
}

// Kills the job's leader, and its group with any keeper, and reaps them.
void end_job(pid_t leader, pid_t group)
{
    if (group > 0) {
        kill(-group, SIGKILL);
    }
    kill(leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    // Those of the group came to this process as their parents ended.
    while (group > 0 && waitpid(-group, nullptr, 0) > 0) {}
}

struct Job {
    int error = 0;
    pid_t leader = -1;
    pid_t program = -1;
    pid_t group = -1;
};

// The first process of the program's group, forked by the session's leader.
[[noreturn]] void start_group(Group group, const Spawn& spawn, int report)
{
    setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);
    if (group == Group::Background) {
        // The keeper: its parent, the leader, is in the session but not in
        // the group, so the group is not orphaned.
        const pid_t starter = fork();
        if (starter == 0) {
            start_and_end(spawn, report);
        }
        waitpid(starter, nullptr, 0);
        hold();
    }
    // Ended before the program starts, it leaves the group none whose parent
    // is in the session: the group is orphaned.
    const pid_t self = getpid();
    if (fork() == 0) {
        while (getppid() == self) {
            std::this_thread::sleep_for(1ms);
        }
        start_and_end(spawn, report);
    }
    _exit(0);
}

// The session's leader: opened by a session leader that has none, the
// terminal becomes the controlling one, and the leader's group the foreground.
[[noreturn]] void lead_session(const Options& options, const Spawn& spawn, int report)
{
    if (setsid() < 0 || open(options.terminal.c_str(), O_RDWR | O_CLOEXEC) < 0) {
        const JobReport failed{.program = -errno};
        _exit(send_all(report, &failed, sizeof failed) ? 0 : 1);
    }
    const pid_t first = fork();
    if (first == 0) {
        start_group(options.group, spawn, report);
    }
    if (options.group == Group::Orphaned) {
        waitpid(first, nullptr, 0);
    }
    hold();
}

bool become_subreaper()
{
    static const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    return subreaper;
}

// Waits until the program is this process's child, once whatever started it
// has ended; a job's error where it is not.
int adopt(pid_t program)
{
    const auto adopted = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    };
    return eventually(adopted, 1ms) ? 0 : ECHILD;
}

// Started by a process of its own that sets the limits first, the program
// runs under them from its first instruction, and cannot raise a hard one:
// not even as root, as the starter drops CAP_SYS_RESOURCE from what exec may
// give it. posix_spawn cannot set a limit for the child alone.
Job start_limited(const Options& options, const Spawn& spawn)
{
    if (!become_subreaper()) {
        return {.error = errno};
    }
    Pipe report = make_pipe();
    Job job{.leader = fork()};
    if (job.leader < 0) {
        return {.error = errno};
    }
    if (job.leader == 0) {
        prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE);
        const auto& file = options.file_size_limit;
        const rlimit file_size{.rlim_cur = file ? file->soft : RLIM_INFINITY,
                               .rlim_max = file ? file->hard : RLIM_INFINITY};
        const rlim_t stack_size = options.stack_limit.value_or(0);
        const rlimit stack{.rlim_cur = stack_size, .rlim_max = stack_size};
        if ((file && setrlimit(RLIMIT_FSIZE, &file_size) != 0) ||
            (options.stack_limit && setrlimit(RLIMIT_STACK, &stack) != 0)) {
            const JobReport failed{.program = -errno};
            _exit(send_all(report.write.get(), &failed, sizeof failed) ? 0 : 1);
        }
        start_and_end(spawn, report.write.get());
    }
    report.write.reset();
    JobReport got;
    const std::string bytes = read_some(report.read.get(), sizeof got, sizeof got);
    waitpid(job.leader, nullptr, 0);
    job.leader = -1;
    if (bytes.size() == sizeof got) {
        std::memcpy(&got, bytes.data(), sizeof got);
    }
    job.error = bytes.size() != sizeof got ? EPIPE : got.program < 0 ? -got.program : 0;
    job.program = got.program;
    if (job.error == 0) {
        job.error = adopt(job.program);
    }
    if (job.error != 0 && job.program > 0) {
        kill(job.program, SIGKILL);
        waitpid(job.program, nullptr, 0);
    }
    return job;
}

// Affinity is the calling thread's, inherited: while one of these lives,
// this thread runs on the first CPU it may, as the child it starts will.
class OnOneCpu {
public:
    OnOneCpu()
    {
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) {
            fail("sched_getaffinity");
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
            fail("sched_setaffinity");
        }
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;
    ~OnOneCpu() { sched_setaffinity(0, sizeof before_, &before_); }

private:
    cpu_set_t before_{};
};

// A new session on the terminal, whose leader stays in the foreground, and
// the program in a background group of it. SIGTTOU goes to the whole group,
// so the processes that start the program ignore it: none stops before the
// program is this process's child. The program starts with it at default.
Job start_job(const Options& options, const Spawn& spawn)
{
    if (!become_subreaper()) {
        return {.error = errno};
    }
    Pipe report = make_pipe();
    Job job{.leader = fork()};
    if (job.leader < 0) {
        job.error = errno;
        return job;
    }
    if (job.leader == 0) {
        lead_session(options, spawn, report.write.get());
    }
    report.write.reset();
    JobReport got;
    const std::string bytes = read_some(report.read.get(), sizeof got, sizeof got);
    if (bytes.size() == sizeof got) {
        std::memcpy(&got, bytes.data(), sizeof got);
    }
    job.error = bytes.size() != sizeof got ? EPIPE : got.program < 0 ? -got.program : 0;
    job.program = got.program;
    job.group = got.group;
    if (job.error == 0) {
        job.error = adopt(job.program);
    }
    if (job.error != 0) {
        end_job(job.leader, job.group);
    }
    return job;
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    reset(std::exchange(other.fd_, -1));
    return *this;
}

void Fd::reset(int fd)
{
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = fd;
}

Child::Child(const Options& options)
{
    const bool limited = options.file_size_limit || options.stack_limit;
    if (limited && !options.terminal.empty()) {
        throw std::logic_error("limits for a program on a terminal");
    }
    const std::optional<OnOneCpu> one_cpu =
        options.one_cpu ? std::optional<OnOneCpu>(std::in_place) : std::nullopt;
    // Each child starts with the dispositions asked for, whatever this
    // process has: the signals it is to ignore ignored, the rest at default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t to_default;
    sigfillset(&to_default);
    // An ignored signal stays ignored across exec, so this process ignores
    // them itself until the child has started.
    std::vector<std::pair<int, struct sigaction>> restore;
    for (const int sig : options.ignored) {
        sigdelset(&to_default, sig);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction old {};
        sigaction(sig, &ignore, &old);
        restore.emplace_back(sig, old);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : options.blocked) {
        sigaddset(&blocked, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &to_default);
    posix_spawnattr_setsigmask(&attr, &blocked);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int sources[] = {options.in, options.out, options.err};
    int first_source = 0;
    if (!options.terminal.empty()) {
        // Opened after setsid, the terminal becomes the controlling one.
        if (options.group == Group::Leader) {
            flags |= POSIX_SPAWN_SETSID;
        }
        posix_spawn_file_actions_addopen(&actions, 0, options.terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        first_source = 2;
    }
    for (int target = first_source; target <= 2; ++target) {
        const int source = sources[target];
        if (source < 0) {
            posix_spawn_file_actions_addclose(&actions, target);
        } else {
            posix_spawn_file_actions_adddup2(&actions, source, target);
        }
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> words = options.under;
    words.emplace_back(HELLO_PATH);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_words = options.env.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    envp.reserve(env_words.size() + 1);
    for (auto& word : env_words) {
        envp.push_back(word.data());
    }
    envp.push_back(nullptr);

    const Spawn spawn = [&](pid_t* pid) {
        return posix_spawnp(pid, argv.front(), &actions, &attr, argv.data(),
                            options.env ? envp.data() : environ);
    };
    int error = 0;
    if (limited) {
        const Job job = start_limited(options, spawn);
        error = job.error;
        pid_ = job.program;
    } else if (options.terminal.empty() || options.group == Group::Leader) {
        error = spawn(&pid_);
    } else {
        const Job job = start_job(options, spawn);
        error = job.error;
        pid_ = job.program;
        leader_ = job.leader;
        group_ = job.group;
    }
    for (const auto& [sig, old] : restore) {
        sigaction(sig, &old, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
        fail("posix_spawn " HELLO_PATH, error);
    }
    children().push_back(this);
}

Child::~Child()
{
    std::erase(children(), this);
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (leader_ > 0) {
        end_job(leader_, group_);
    }
}

void Child::signal(int sig) const
{
    if (kill(pid_, sig) != 0) {
        fail("kill");
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        siginfo_t ended{};
        const int done =
            waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT);
        if (done == 0 && ended.si_pid == pid_) {
            // Its counts go with it when it is reaped.
            final_counts_ = counts();
            int status = 0;
            if (waitpid(pid_, &status, 0) != pid_) {
                fail("waitpid");
            }
            status_ = status;
            return status;
        }
        if (done < 0 && errno != EINTR) {
            fail("waitid");
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The fields of /proc/PID/stat after the command name, which may itself hold
// spaces and parentheses: the state is the first of them.
std::vector<std::string> Child::stat_fields() const
{
    const std::string stat = slurp("/proc/" + std::to_string(pid_) + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        throw std::runtime_error("unreadable /proc stat");
    }
    std::istringstream in(stat.substr(paren + 2));
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

char Child::state() const
{
    return stat_fields().at(0).at(0);
}

std::uint64_t Child::cpu_ticks() const
{
    const auto fields = stat_fields();
    // utime and stime are the 12th and 13th fields after the command name.
    return std::stoull(fields.at(11)) + std::stoull(fields.at(12));
}

std::uint64_t Child::written() const
{
    return field_after(slurp("/proc/" + std::to_string(pid_) + "/io"), "wchar:");
}

std::uint64_t Child::write_calls() const
{
    return field_after(slurp("/proc/" + std::to_string(pid_) + "/io"), "syscw:");
}

std::uint64_t Child::resident_kib() const
{
    return field_after(slurp("/proc/" + std::to_string(pid_) + "/status"), "VmRSS:");
}

std::uint64_t Child::signal_set(const std::string& name) const
{
    return field_after(slurp("/proc/" + std::to_string(pid_) + "/status"), name + ":", 16);
}

SystemCall Child::sleeping_call() const
{
    SystemCall call;
    std::istringstream text(slurp("/proc/" + std::to_string(pid_) + "/syscall"));
    if (!std::getline(text, call.line)) {
        throw std::runtime_error("unreadable /proc syscall");
    }
    // The number, then the arguments in hex; "running" when it is in none.
    std::istringstream fields(call.line);
    if (!(fields >> call.number >> std::hex >> call.fd >> call.buffer)) {
        call.number = -1;
    }
    return call;
}

std::string Child::counts() const
{
    try {
        return std::to_string(write_calls()) + " writes of " + std::to_string(written()) +
               " bytes in all";
    } catch (const std::exception& error) {
        return std::string("counts unknown (") + error.what() + ")";
    }
}

std::string Child::report() const
{
    std::ostringstream out;
    out << "the program, pid " << pid_ << ": ";
    siginfo_t ended{};
    if (status_) {
        out << describe(*status_) << ", reaped after " << final_counts_;
        return out.str();
    }
    if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid_) {
        out << describe(ended.si_code == CLD_EXITED ? ended.si_status << 8 : ended.si_status)
            << ", not yet reaped";
    } else {
        try {
            const char now = state();
            static constexpr std::string_view letters = "RSDTtZ";
            static constexpr std::array<std::string_view, letters.size()> names{
                "running", "sleeping", "in uninterruptible sleep", "stopped", "traced", "zombie"};
            const auto at = letters.find(now);
            out << "state " << now << " ("
                << (at == std::string_view::npos ? "see proc(5)" : names.at(at)) << ")";
        } catch (const std::exception& error) {
            out << "state unknown (" << error.what() << ")";
        }
        // Where it sleeps, when the kernel says so.
        const std::string wchan = slurp("/proc/" + std::to_string(pid_) + "/wchan");
        if (!wchan.empty() && wchan != "0") {
            out << " in " << wchan;
        }
    }
    out << "; " << counts();
    return out.str();
}

bool program_sanitized()
{
    static const bool sanitized = slurp(HELLO_PATH).find("__asan_init") != std::string::npos;
    return sanitized;
}

std::string Child::program_file() const
{
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe").string();
}

std::vector<std::string> Child::mapped_files() const
{
    std::istringstream maps(slurp("/proc/" + std::to_string(pid_) + "/maps"));
    std::vector<std::string> files;
    // Address, permissions, offset, device and inode, then the path, if any.
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string skipped;
        for (int i = 0; i < 5; ++i) {
            fields >> skipped;
        }
        std::string path;
        std::getline(fields >> std::ws, path);
        if (path.starts_with('/') && std::find(files.begin(), files.end(), path) == files.end()) {
            files.push_back(path);
        }
    }
    return files;
}

std::vector<int> Child::descriptors() const
{
    std::vector<int> fds;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
        fds.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool program_interpreted()
{
    static const bool interpreted = [] {
        const std::string image = slurp(HELLO_PATH);
        Elf64_Ehdr header{};
        if (image.size() < sizeof header) {
            return false;
        }
        std::memcpy(&header, image.data(), sizeof header);
        for (std::size_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr entry{};
            const std::size_t at = header.e_phoff + i * header.e_phentsize;
            if (at + sizeof entry > image.size()) {
                return false;
            }
            std::memcpy(&entry, image.data() + at, sizeof entry);
            if (entry.p_type == PT_INTERP) {
                return true;
            }
        }
        return false;
    }();
    return interpreted;
}

const std::optional<std::string>& missing(Need need)
{
    const auto proc = []() -> std::optional<std::string> {
        struct statfs fs {};
        if (statfs("/proc", &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) {
            return "/proc is not mounted";
        }
        if (access("/proc/self/io", R_OK) != 0) {
            return std::string("/proc/self/io is unreadable: ") + std::strerror(errno);
        }
        return std::nullopt;
    };
    // Why the attempt failed, in a sentence that starts with `lack`.
    const auto failed = [](const char* lack,
                           const std::function<void()>& attempt) -> std::optional<std::string> {
        try {
            attempt();
        } catch (const std::system_error& error) {
            return std::string(lack) + " (" + error.what() + ")";
        }
        return std::nullopt;
    };
    const auto loopback = [&] { return failed("loopback is down", [] { make_udp_pair(); }); };
    const auto direct_file = [&] {
        return failed("no file here takes O_DIRECT", [] { ::hello_test::direct_file(); });
    };
    const auto ext4 = []() -> std::optional<std::string> {
        try {
            ::hello_test::ext4_file();
        } catch (const std::exception& error) {
            return std::string("no ext4 image can be mounted here, which takes root, a loop "
                               "device and mkfs.ext4 (") +
                   error.what() + ")";
        }
        return std::nullopt;
    };
    // Where /dev/pts is not a devpts, as in a minimal build root, opening
    // /dev/ptmx fails with ENODEV; without either, ENOENT.
    const auto terminal = []() -> std::optional<std::string> {
        if (access("/dev/pts", F_OK) != 0) {
            return "/dev/pts is missing, so no pseudo-terminal can be opened";
        }
        try {
            make_pty();
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::no_such_device ||
                error.code() == std::errc::no_such_file_or_directory) {
                return std::string("no pseudo-terminal here (") + error.what() + ")";
            }
        }
        return std::nullopt;
    };
    // strace, which a build root may lack, or where ptrace is not allowed.
    const auto tracer = []() -> std::optional<std::string> {
        std::array<std::string, 5> words{"strace", "-qq", "-o", "/dev/null", "true"};
        std::array<char*, 6> argv{words[0].data(), words[1].data(), words[2].data(),
                                  words[3].data(), words[4].data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            return std::string("strace cannot be started: ") + std::strerror(error);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (status != 0) {
            return "strace cannot trace here: " + describe(status);
        }
        return std::nullopt;
    };
    // Each is decided when first asked for, so that a case pays only for its
    // own needs: the ext4 check mounts an image in a namespace of its own.
    switch (need) {
    case Need::Proc: {
        static const std::optional<std::string> why = proc();
        return why;
    }
    case Need::Tracer: {
        static const std::optional<std::string> why = tracer();
        return why;
    }
    case Need::Loopback: {
        static const std::optional<std::string> why = loopback();
        return why;
    }
    case Need::Terminal: {
        static const std::optional<std::string> why = terminal();
        return why;
    }
    case Need::DirectFile: {
        static const std::optional<std::string> why = direct_file();
        return why;
    }
    case Need::Ext4: {
        static const std::optional<std::string> why = ext4();
        return why;
    }
    }
    throw std::logic_error("a need without a check");
}

void run_to_end(std::vector<std::string> words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
        if (error == ENOENT) {
            const std::string path = dir + words[0];
            error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fail(words[0], error);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (status != 0) {
        throw std::runtime_error(words[0] + " " + describe(status));
    }
}

std::string describe(int wait_status)
{
    if (WIFEXITED(wait_status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        const char* name = sigabbrev_np(sig);
        return "killed by " +
               (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(sig));
    }
    return "wait status " + std::to_string(wait_status);
}

std::string killed_by(int sig)
{
    return describe(sig);
}

std::string exited_with(int code)
{
    return describe(code << 8);
}

bool eventually(const std::function<bool()>& probe, std::chrono::milliseconds interval)
{
    const auto deadline = Clock::now() + patience;
    while (!probe()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

bool asleep_in_write(const Child& child)
{
    std::uint64_t last = child.written();
    return eventually([&] {
        std::this_thread::sleep_for(200ms);
        const std::uint64_t now = child.written();
        return std::exchange(last, now) == now && child.state() == 'S';
    });
}

bool stopped_after_writes(const Child& child, std::uint64_t writes)
{
    const auto stopped_or_gone = [&] {
        const char now = child.state();
        return now == 'T' || now == 'Z';
    };
    eventually(
        [&] {
            child.signal(SIGCONT);
            std::this_thread::sleep_for(100us);
            child.signal(SIGSTOP);
            return !eventually(stopped_or_gone, 1ms) || child.state() == 'Z' ||
                   child.write_calls() >= writes;
        },
        0ms);
    return child.state() == 'T' && child.write_calls() >= writes;
}

} // namespace hello_test
