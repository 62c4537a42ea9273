// Opening each kind of output the table names, and the pipes, sockets,
// terminals and files they are made of, for every case that gives the
// program an output or an input.
#include "outputs.hpp"
#include "stream.hpp"

#include <csignal>
#include <fcntl.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace hello_test {
namespace {

// A pipe created while 0, 1 or 2 is closed would take that number and be
// clobbered when a child's standard descriptors are set up.
const bool standard_fds_open = [] {
    // Goes upwards because open returns the lowest free number: with 0 open and 1 closed, the open
    // at fd 1 must return 1. The descriptors are opened without O_CLOEXEC and stay open for the
    // life of the process. make_pipe checks the result before it creates anything.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd) {
            return false;
        }
    }
    return true;
}();

// Binds the socket to a free port on loopback; the address it got.
sockaddr_in bind_to_loopback(int fd)
{
    // The port stays zero, which asks the kernel to choose one. getsockname then writes the chosen
    // port over the same struct, so the returned address is ready to pass to connect_to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (bind(fd, generic, size) != 0 || getsockname(fd, generic, &size) != 0) {
        fail("binding to loopback");
    }
    return address;
}

void connect_to(int fd, sockaddr_in address)
{
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connecting on loopback");
    }
}

// A new regular file for reading and writing, with no name, in memory of its own.
Fd temporary_file()
{
    // Not in /tmp or TEST_TMPDIR: whatever else fills or throttles that
    // filesystem would fail or stall the program's writes there.
    Fd file(memfd_create("hello-test", MFD_CLOEXEC));
    if (file.get() < 0) {
        fail("memfd_create");
    }
    return file;
}

Fd socket_or_die(int family, int type, int protocol = 0)
{
    Fd made(socket(family, type | SOCK_CLOEXEC, protocol));
    if (made.get() < 0) {
        fail("socket");
    }
    return made;
}

// An IP protocol number set aside for experiments: no other socket on the
// machine takes its packets, and ours, bound to it, keeps the kernel from
// answering them as unreachable.
constexpr int experimental_protocol = 253;

SocketPair make_raw_pair()
{
    SocketPair pair{socket_or_die(AF_INET, SOCK_RAW, experimental_protocol),
                    socket_or_die(AF_INET, SOCK_RAW, experimental_protocol)};
    // The arguments are evaluated before the call, so ours is bound before theirs connects to it.
    // Connecting fixes the destination, so a plain write on theirs needs no address.
    connect_to(pair.theirs.get(), bind_to_loopback(pair.ours.get()));
    return pair;
}

void set_option(int fd, int option, const void* value, socklen_t size)
{
    if (setsockopt(fd, SOL_SOCKET, option, value, size) != 0) {
        fail("setsockopt");
    }
}

Pipe sized_pipe(int size, int extra_flags = 0)
{
    Pipe pipe = make_pipe(extra_flags);
    // The kernel rounds the size up to whole pages and a power of two of them, so 4096 gives a
    // single page where pages are 4 KiB. It refuses an unprivileged process a size above the
    // system's pipe limit, and that ends up in fail.
    if (fcntl(pipe.write.get(), F_SETPIPE_SZ, size) < 0) {
        fail("F_SETPIPE_SZ");
    }
    return pipe;
}

Opened from(Pipe pipe)
{
    return {.ours = std::move(pipe.read), .theirs = std::move(pipe.write)};
}

Opened from(SocketPair pair)
{
    return {.ours = std::move(pair.ours), .theirs = std::move(pair.theirs)};
}

Opened file_for(Fd written, bool append = false)
{
    // F_SETFL replaces the status flags rather than adding to them, so this suits a file opened
    // with none that must be kept.
    if (append && fcntl(written.get(), F_SETFL, O_APPEND) != 0) {
        fail("F_SETFL O_APPEND");
    }
    // A duplicate shares one open file description with the original, and so its offset and status
    // flags. After six bytes are written through theirs, ours also stands at offset 6, so reading
    // back has to seek or give an offset.
    Fd read_back(fcntl(written.get(), F_DUPFD_CLOEXEC, 0));
    if (read_back.get() < 0) {
        fail("F_DUPFD_CLOEXEC");
    }
    return {.ours = std::move(read_back), .theirs = std::move(written), .file = true};
}

// Mounts made after this never propagate to the namespace this process came from.
// In a chroot, whose root is no mount, a new namespace would leave this process
// apart from the files its children map, so it takes none there.
void own_mount_namespace()
{
    // Runs once, and a false result is remembered, so each later call fails too. The steps depend
    // on their order: unshare comes before the change to MS_SLAVE, which would otherwise alter the
    // mounts of the namespace being left. As a slave, the new one still receives mounts from
    // outside but sends none back.
    static const bool made = [] {
        struct statx root {};
        return statx(AT_FDCWD, "/", 0, STATX_BASIC_STATS, &root) == 0 &&
               (root.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
    }();
    if (!made) {
        fail("a mount namespace of its own");
    }
}

// A file of `size` bytes, as yet unwritten, on a tmpfs of its own that holds
// no more, so that nothing written into it reaches a disk; detached at once,
// the tmpfs is reached only through the descriptor.
Fd file_in_memory_of(off_t size)
{
    own_mount_namespace();
    const char* tmpdir = std::getenv("TEST_TMPDIR");
    std::string dir = std::string(tmpdir != nullptr ? tmpdir : "/tmp") + "/hello-test-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        fail("mkdtemp " + dir);
    }
    // Leaves 64 KiB beyond the file's own bytes. For a size of 67108864 the options read
    // "size=67174400,mode=0700".
    const std::string options = "size=" + std::to_string(size + off_t{64} * 1024) + ",mode=0700";
    Fd file;
    if (mount("hello-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        file = Fd(open((dir + "/image").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // ftruncate sets the length without writing data, so pages are taken up as they are
        // written. A failure empties the descriptor instead of calling fail here, so that the
        // unmount and rmdir below still run before the last check reports it.
        if (file.get() < 0 || ftruncate(file.get(), size) != 0) {
            file.reset();
        }
        // MNT_DETACH succeeds although the image is still open; the tmpfs lives on until that
        // descriptor closes. This has to precede rmdir, which cannot remove a directory that is a
        // mount point.
        umount2(dir.c_str(), MNT_DETACH);
    }
    rmdir(dir.c_str());
    if (file.get() < 0) {
        fail("a file on a tmpfs of its own");
    }
    return file;
}

// The root of the ext4 filesystem, made once. Its image lies on a tmpfs of
// its own, so that nothing written into it reaches a disk, and both are
// reached only through this descriptor once detached.
int ext4_root()
{
    // If the initialiser throws, the static stays uninitialised and the next call tries again from
    // the start. Once it succeeds, later callers share the same filesystem.
    static const Fd root = [] {
        own_mount_namespace();
        const char* tmpdir = std::getenv("TEST_TMPDIR");
        std::string dir = std::string(tmpdir != nullptr ? tmpdir : "/tmp") + "/hello-test-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            fail("mkdtemp " + dir);
        }
        const std::string image = dir + "/image";
        const std::string mounted = dir + "/fs";
        Fd opened;
        try {
            if (mount("hello-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=20m,mode=0700") != 0) {
                fail("mounting a tmpfs");
            }
            // The image takes at most 16 MiB of the 20 MiB tmpfs, which leaves room for the
            // directory it is mounted on. With 1024-byte blocks, a block is smaller than a 4 KiB
            // page.
            run_to_end({"mkfs.ext4", "-q", "-F", "-b", "1024", "-O", "^has_journal", image, "16M"});
            if (mkdir(mounted.c_str(), 0700) != 0) {
                fail("mkdir");
            }
            run_to_end({"mount", "-t", "ext4", "-o", "loop", image, mounted});
            opened = open_or_die(mounted.c_str(), O_RDONLY | O_DIRECTORY);
        } catch (...) {
            // Whichever step failed, both calls are made and their results ignored: if the tmpfs
            // was never mounted, umount2 merely fails and rmdir still removes the directory.
            umount2(dir.c_str(), MNT_DETACH);
            rmdir(dir.c_str());
            throw;
        }
        // The ext4 mount lies beneath the tmpfs, so detaching the tmpfs takes both out of the
        // tree. The open directory keeps ext4 in being, and its loop device keeps the image.
        umount2(dir.c_str(), MNT_DETACH);
        rmdir(dir.c_str());
        return opened;
    }();
    // The static keeps ownership, so callers must not close this number.
    return root.get();
}

Opened pty_for(Group group)
{
    Pty pty = make_pty();
    if (group != Group::Leader) {
        termios modes{};
        if (tcgetattr(pty.slave.get(), &modes) != 0) {
            fail("tcgetattr");
        }
        // With TOSTOP set, a write from a background process group raises SIGTTOU, and one from an
        // orphaned group that doesn't block or ignore the signal fails with EIO. Without it both
        // would simply be written, and these cases would be no different from the leader's.
        modes.c_lflag |= TOSTOP;
        if (tcsetattr(pty.slave.get(), TCSANOW, &modes) != 0) {
            fail("tcsetattr");
        }
    }
    return {.ours = std::move(pty.master),
            .theirs = std::move(pty.slave),
            .terminal = pty.name,
            .group = group};
}

Opened tcp()
{
    SocketPair pair = make_tcp_pair();
    // Left to grow, its buffers would hold more than a mebibyte read frees.
    const auto buffer = static_cast<int>(64 * kib);
    // Both buffers at both ends are fixed, since bytes in flight can wait in the sender's or the
    // receiver's. Setting a size also turns off the kernel's own tuning of it. Linux doubles the
    // value for its bookkeeping, so 65536 is reported back as 131072.
    for (const int end : {pair.ours.get(), pair.theirs.get()}) {
        for (const int side : {SO_SNDBUF, SO_RCVBUF}) {
            set_option(end, side, &buffer, sizeof buffer);
        }
    }
    return from(std::move(pair));
}

// Kinds that set theirs alone leave ours empty: there is nothing to read back from them. The
// switch has no default, so a compiler can warn about an enumerator without a case, and a value
// outside the enumeration reaches the throw.
Opened open_kind(Output output)
{
    switch (output) {
    case Output::Pipe:
        return from(make_pipe());
    case Output::LargePipe:
        return from(sized_pipe(static_cast<int>(mib)));
    case Output::OnePagePipe:
        return from(sized_pipe(4096));
    case Output::NonBlockingPipe:
        // The flag belongs to the pipe, so the child's descriptor is non-blocking too.
        return from(make_pipe(O_NONBLOCK));
    case Output::NonBlockingOnePagePipe:
        return from(sized_pipe(4096, O_NONBLOCK));
    case Output::PacketPipe:
        // On a pipe O_DIRECT means packet mode: each write of up to PIPE_BUF bytes is read back as
        // a packet of its own instead of merging with its neighbours.
        return from(make_pipe(O_DIRECT));
    case Output::DevNull:
        return {.theirs = open_or_die("/dev/null", O_WRONLY)};
    case Output::DevZero:
        return {.theirs = open_or_die("/dev/zero", O_WRONLY)};
    case Output::DevFull:
        return {.theirs = open_or_die("/dev/full", O_WRONLY)};
    case Output::BlockDevice:
        return {.theirs = block_device()};
    case Output::Closed:
        // Theirs is an empty Fd, whose number is negative, and give passes that number on as the
        // child's output.
        return {};
    case Output::RegularFile:
        return file_for(temporary_file());
    case Output::AppendedFile:
        return file_for(temporary_file(), true);
    case Output::DirectFile:
        return file_for(direct_file());
    case Output::Ext4File:
        return file_for(ext4_file());
    case Output::Ext4DirectFile:
        return file_for(ext4_file(O_DIRECT));
    case Output::Ext4DirectFileOffAPage: {
        Opened file = file_for(ext4_file(O_DIRECT));
        const int fd = file.ours.get();
        const int flags = fcntl(fd, F_GETFL);
        // Three bytes cannot be written under direct I/O, so the flag is lifted for this one write
        // and then put back. Because ours and theirs share flags and offset, this works through
        // ours, and the child's first write starts at offset 3, aligned to neither a block nor a
        // page.
        if (fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0 || write(fd, "hel", 3) != 3 ||
            fcntl(fd, F_SETFL, flags) != 0) {
            fail("writing around direct I/O");
        }
        return file;
    }
    case Output::Terminal:
        return pty_for(Group::Leader);
    case Output::BackgroundTerminal:
        return pty_for(Group::Background);
    case Output::OrphanedTerminal:
        return pty_for(Group::Orphaned);
    case Output::StreamSocket:
        return from(make_socketpair(SOCK_STREAM));
    case Output::Tcp:
        return tcp();
    case Output::DatagramSocket:
        return from(make_socketpair(SOCK_DGRAM));
    case Output::SeqPacketSocket:
        return from(make_socketpair(SOCK_SEQPACKET));
    case Output::Udp:
        return from(make_udp_pair());
    case Output::RawSocket:
        return from(make_raw_pair());
    case Output::UnconnectedStreamSocket:
        return {.theirs = socket_or_die(AF_UNIX, SOCK_STREAM)};
    case Output::UnconnectedTcp:
        return {.theirs = socket_or_die(AF_INET, SOCK_STREAM)};
    }
    throw std::logic_error("an output the table lacks");
}

} // namespace

Pipe make_pipe(int extra_flags)
{
    if (!standard_fds_open) {
        fail("opening /dev/null on a closed standard descriptor");
    }
    int fds[2];
    // The flags apply to both ends: with O_NONBLOCK, reading our end while it is empty fails with
    // EAGAIN instead of waiting.
    if (pipe2(fds, O_CLOEXEC | extra_flags) != 0) {
        fail("pipe2");
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

Fd open_or_die(const char* path, int flags)
{
    // The mode counts only when the flags create a file; otherwise open ignores it.
    const int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(std::string("open ") + path);
    }
    return Fd(fd);
}

SocketPair make_socketpair(int type)
{
    int fds[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) {
        fail("socketpair");
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

SocketPair make_udp_pair()
{
    SocketPair pair{Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
                    Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))};
    if (pair.ours.get() < 0 || pair.theirs.get() < 0) {
        fail("socket");
    }
    connect_to(pair.theirs.get(), bind_to_loopback(pair.ours.get()));
    return pair;
}

SocketPair make_tcp_pair()
{
    const Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 || client.get() < 0) {
        fail("socket");
    }
    const sockaddr_in address = bind_to_loopback(listener.get());
    if (listen(listener.get(), 1) != 0) {
        fail("listen");
    }
    // The kernel completes the handshake into the listener's backlog, so connect returns before
    // accept4 is called and one thread can do both. The listener closes on return; the accepted
    // connection doesn't depend on it.
    connect_to(client.get(), address);
    Fd accepted(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.get() < 0) {
        fail("accept4");
    }
    return {std::move(accepted), std::move(client)};
}

Pty make_pty()
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    // Both descriptors get an owner before the next call that can fail. openpty takes no flags, so
    // close-on-exec has to be set afterwards.
    Pty pty{.master = Fd(master), .slave = Fd(slave), .name = {}};
    if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
        fail("fcntl FD_CLOEXEC");
    }
    const char* name = ttyname(slave);
    if (name == nullptr) {
        fail("ttyname");
    }
    pty.name = name;
    return pty;
}

Fd direct_file()
{
    // An array rather than a pointer to a literal, because mkostemp writes the chosen name over
    // the Xs, and unlink then needs that name.
    char path[] = "/dev/shm/hello-test-XXXXXX";
    Fd file(mkostemp(path, O_DIRECT | O_CLOEXEC));
    if (file.get() < 0) {
        fail("opening a file in /dev/shm with O_DIRECT");
    }
    unlink(path);
    return file;
}

Fd block_device()
{
    // The image descriptor closes on return, but by then the configured loop device holds its own
    // reference to the file.
    const Fd image = file_in_memory_of(64 * mib);
    const Fd control = open_or_die("/dev/loop-control", O_RDWR);
    // Another process may take the free device first: then ask again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // This reports a free number without reserving it, so LOOP_CONFIGURE may still find the
        // device taken and fail with EBUSY. That error alone leads to another attempt; others are
        // reported at once.
        const int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            fail("LOOP_CTL_GET_FREE");
        }
        Fd device(open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC));
        if (device.get() < 0) {
            fail("opening a loop device");
        }
        // Detached as its last descriptor closes, however the case ends.
        loop_config config{};
        // The fields left at zero mean no offset and no size limit, so the device spans the whole
        // image.
        config.fd = static_cast<std::uint32_t>(image.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
            return device;
        }
        if (errno != EBUSY) {
            fail("LOOP_CONFIGURE");
        }
    }
    fail("LOOP_CONFIGURE", EBUSY);
}

Fd ext4_file(int flags)
{
    // O_TMPFILE creates an unnamed file in the directory given, here the root itself, so cases
    // sharing the filesystem cannot collide on names and the space is freed when the last
    // descriptor closes.
    Fd file(openat(ext4_root(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC | flags, 0600));
    if (file.get() < 0) {
        fail("a file on ext4");
    }
    return file;
}

std::vector<Destination> rows_of(std::initializer_list<Output> outputs)
{
    std::vector<Destination> rows;
    for (const Output output : outputs) {
        rows.push_back(row_of(output));
    }
    return rows;
}

std::vector<Destination> counted()
{
    std::vector<Destination> rows;
    std::copy_if(destinations.begin(), destinations.end(), std::back_inserter(rows),
                 [](const Destination& row) { return row.block != 0; });
    return rows;
}

void Opened::give(Options& options) const
{
    if (terminal.empty()) {
        // The number is lent, not handed over: this Opened has to keep theirs open until the child
        // has been started.
        options.out = theirs.get();
        // A limit the case chose itself is kept. Otherwise a program that never stops writing is
        // halted at file_room, by SIGXFSZ unless it handles that signal, rather than filling the
        // filesystem.
        if (file && !options.file_size_limit) {
            options.file_size_limit = {.soft = file_room, .hard = file_room};
        }
    } else {
        options.terminal = terminal;
        options.group = group;
    }
}

Opened open_output(Output output, SocketTuning tuning)
{
    Opened opened_output = open_kind(output);
    // Zero in either tuning field leaves the kernel's default. Other values need a socket: on a
    // pipe or file setsockopt fails, and so does the opening.
    if (tuning.send_buffer != 0) {
        set_option(opened_output.theirs.get(), SO_SNDBUF, &tuning.send_buffer,
                   sizeof tuning.send_buffer);
    }
    if (tuning.send_timeout.count() != 0) {
        // timeval wants whole seconds and the remainder apart: 1.5 s is 1500000 microseconds,
        // giving tv_sec 1 and tv_usec 500000.
        const auto us = std::chrono::microseconds(tuning.send_timeout).count();
        const timeval timeout{.tv_sec = us / 1'000'000, .tv_usec = us % 1'000'000};
        set_option(opened_output.theirs.get(), SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    return opened_output;
}

Piped::Piped(Options options)
    : out(make_pipe()), err(make_pipe()), child([&] {
          // An output still at its standard number counts as not chosen and gets the pipe. If the
          // caller chose another, the pipe has no writer once our end is reset, and reading it
          // gives end of file at once. The lambda uses out and err, so both must be constructed
          // before child.
          if (options.out == STDOUT_FILENO) {
              options.out = out.write.get();
          }
          if (options.err == STDERR_FILENO) {
              options.err = err.write.get();
          }
          return options;
      }())
{
    // Only the child holds the write ends now, so end of file means it has gone.
    out.write.reset();
    err.write.reset();
}

void ends_by_sigterm_saying_nothing(Piped& run)
{
    run.child.signal(SIGTERM);
    const auto status = run.child.wait();
    // An empty status means the wait ended without the child having exited. ASSERT_TRUE returns
    // from this function alone, so a caller that must stop as well has to check for the failure
    // itself.
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(describe(*status), killed_by(SIGTERM))
        << (describe(*status) == killed_by(SIGXFSZ)
                ? "wrote on past SIGTERM into its file, up to the file's limit"
                : "");
    EXPECT_EQ(read_to_eof(run.err.read.get()), "") << "on standard error";
}

Started::Started(Output kind, SocketTuning tuning, Options options)
    : output(open_output(kind, tuning)), run([&] {
          // The output must be open before run is constructed, since give copies its descriptor
          // number, or its terminal name and group, into the options the child starts with.
          output.give(options);
          return options;
      }())
{
    // Dropping our copy leaves the child's as the one that counts, so ours can see end of file or
    // a hangup when the child goes.
    output.theirs.reset();
}

// An empty optional means the output can be opened here; otherwise the text says what is lacking.
// The references are to objects that outlive the call, so callers may keep them.
const std::optional<std::string>& missing(Output output)
{
    static const std::optional<std::string> nothing;
    switch (output) {
    case Output::Tcp:
    case Output::Udp:
        return missing(Need::Loopback);
    case Output::Terminal:
    case Output::BackgroundTerminal:
    case Output::OrphanedTerminal:
        return missing(Need::Terminal);
    case Output::DirectFile:
        return missing(Need::DirectFile);
    case Output::Ext4File:
    case Output::Ext4DirectFile:
    case Output::Ext4DirectFileOffAPage:
        return missing(Need::Ext4);
    case Output::BlockDevice: {
        static const std::optional<std::string> loop = []() -> std::optional<std::string> {
            try {
                // The probe makes a real device and drops it at once, which detaches it. The
                // answer is kept, so the cost is paid once. Exceptions other than system_error
                // pass through, and the next call then probes again.
                block_device();
            } catch (const std::system_error& error) {
                return std::string("no loop device here, which takes root (") + error.what() + ")";
            }
            return std::nullopt;
        }();
        return loop;
    }
    case Output::RawSocket: {
        static const std::optional<std::string> raw = []() -> std::optional<std::string> {
            try {
                make_raw_pair();
            } catch (const std::system_error& error) {
                return std::string("no raw socket here, which needs CAP_NET_RAW (") + error.what() +
                       ")";
            }
            return std::nullopt;
        }();
        return raw;
    }
    default:
        return nothing;
    }
}

} // namespace hello_test
