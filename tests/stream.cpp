// Reading what the program writes, with one loop that every read of a case
// goes through, and judging the bytes against the repetition.
#include "stream.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace hello_test {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and never goes below 0, since poll takes a negative timeout as
// no limit at all. With 0.4 ms left it gives 0, so readable polls without waiting until the
// deadline passes.
int remaining_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for data or end of file; false once the deadline has passed, even
// while data keeps coming.
bool readable(int fd, Clock::time_point deadline)
{
    for (;;) {
        // Checked before each poll, because a writer that never pauses would keep poll succeeding
        // and the deadline would never be noticed.
        if (Clock::now() >= deadline) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, remaining_ms(deadline));
        // A hang-up or error on the descriptor also counts as ready; the read that follows then
        // reports it.
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
    }
}

// The one read loop: reads of at most `chunk` bytes, each handed to `take`,
// until `count` bytes, end of file or the deadline; the number of bytes read.
std::uint64_t read_loop(int fd, std::uint64_t count, std::size_t chunk,
                        std::chrono::milliseconds limit,
                        const std::function<void(std::string_view)>& take)
{
    const auto deadline = Clock::now() + limit;
    std::vector<char> buffer(chunk);
    std::uint64_t got = 0;
    while (got < count && readable(fd, deadline)) {
        // The last read is cut to what is still wanted, so bytes past `count` stay in the
        // descriptor for a later read. The minimum is taken in 64 bits, before narrowing.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, count - got));
        const ssize_t n = read(fd, buffer.data(), want);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // An interrupted read, or a non-blocking one that finds nothing, goes back to
            // readable, so retries stay under the same deadline.
            if (errno != EINTR && errno != EAGAIN) {
                fail("read");
            }
            continue;
        }
        // The view points into `buffer`, which the next read overwrites, so `take` must copy what
        // it wants to keep.
        take({buffer.data(), static_cast<std::size_t>(n)});
        got += static_cast<std::uint64_t>(n);
    }
    return got;
}

constexpr std::string_view word = "hello";
// Bytes shown on each side of the first wrong one.
constexpr std::size_t context = 16;

std::string repetition_at(std::uint64_t offset, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += word[(offset + i) % word.size()];
    }
    return text;
}

void print_text(std::string_view text, std::ostream& os)
{
    os << '"';
    for (const char c : text) {
        // Plain char may be signed; without this, a byte from 0x80 up could be negative and index
        // outside `hex`.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            os << '\\' << c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            os << c;
        } else {
            static constexpr std::string_view hex = "0123456789abcdef";
            os << "\\x" << hex[byte >> 4U] << hex[byte & 0xfU];
        }
    }
    os << '"';
}

} // namespace

void PrintTo(const Divergence& wrong, std::ostream* os)
{
    *os << "wrong from stream offset " << wrong.offset << ": read ";
    print_text(wrong.before, *os);
    *os << " then ";
    print_text(wrong.from, *os);
    *os << " where the repetition goes on ";
    print_text(repetition_at(wrong.offset, wrong.from.size()), *os);
}

std::optional<Divergence> mismatch(std::string_view data, std::uint64_t offset)
{
    // Built once. The extra word leaves room for a full 64 KiB block compared from any phase, 0 to
    // 4.
    static const std::string reference = [] {
        std::string text;
        while (text.size() < 64 * kib + word.size()) {
            text += word;
        }
        return text;
    }();
    for (std::size_t at = 0; at < data.size();) {
        // At stream offset 7 the phase is 2, so the data must go on with "llohello".
        const std::size_t phase = (offset + at) % word.size();
        const std::size_t n = std::min(data.size() - at, 64 * kib);
        if (std::memcmp(data.data() + at, reference.data() + phase, n) != 0) {
            // Needs no bound: memcmp has just found a difference within this block.
            for (std::size_t i = at;; ++i) {
                if (data[i] != word[(offset + i) % word.size()]) {
                    const std::size_t from = i - std::min(i, context);
                    return Divergence{.offset = offset + i,
                                      .before = std::string(data.substr(from, i - from)),
                                      .from = std::string(data.substr(i, context))};
                }
            }
        }
        at += n;
    }
    return std::nullopt;
}

std::string read_some(int fd, std::uint64_t count, std::size_t chunk,
                      std::chrono::milliseconds limit)
{
    std::string data;
    read_loop(fd, count, chunk, limit, [&](std::string_view piece) { data += piece; });
    return data;
}

std::string read_to_eof(int fd, std::chrono::milliseconds limit)
{
    return read_some(fd, to_eof, 64 * kib, limit);
}

Checked read_checked(int fd, std::uint64_t count, std::size_t chunk, std::uint64_t offset,
                     std::chrono::milliseconds limit)
{
    Checked result;
    // The context of a wrong byte may lie in the reads beside its own.
    std::string earlier;
    // While a piece is handled, `result.bytes` still counts only the pieces before it, so adding
    // `offset` gives the piece's place in the stream.
    result.bytes = read_loop(fd, count, chunk, limit, [&](std::string_view piece) {
        auto& bad = result.first_bad;
        if (!bad) {
            bad = mismatch(piece, offset + result.bytes);
            // With 3 good bytes ahead of the wrong one in its piece, 16 earlier bytes and these 3
            // join to 19, and the last 16 are kept.
            if (bad && bad->before.size() < context) {
                const std::string joined = earlier + bad->before;
                bad->before = joined.substr(joined.size() - std::min(joined.size(), context));
            }
            // Gathers a tail across pieces, so even one-byte reads build up the full context.
            earlier += piece.substr(piece.size() - std::min(piece.size(), context));
            earlier.erase(0, earlier.size() - std::min(earlier.size(), context));
        } else if (bad->from.size() < context) {
            // After the first wrong byte nothing more is compared; later pieces only fill up the
            // text shown from it.
            bad->from += piece.substr(0, context - bad->from.size());
        }
        result.bytes += piece.size();
    });
    return result;
}

// Counts the bytes waiting to be read, without taking them.
int queued(int fd)
{
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) {
        fail("FIONREAD");
    }
    return n;
}

} // namespace hello_test
