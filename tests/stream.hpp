// Reading what the program writes, and judging it against the repetition of
// "hello": where it first goes wrong, and how that prints.
#pragma once

#include "process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace hello_test {

constexpr std::uint64_t to_eof = std::numeric_limits<std::uint64_t>::max();

// Where bytes first leave the repetition, and what was read there.
struct Divergence {
    std::uint64_t offset = 0; // in the stream
    std::string before;       // up to 16 bytes just before it
    std::string from;         // the wrong byte and up to 15 after it
};
// The bytes as text beside what the repetition has there.
void PrintTo(const Divergence& wrong, std::ostream* os);

// The first byte of data that is not the repetition of "hello" at stream
// offset `offset`, or nothing when all of it is.
std::optional<Divergence> mismatch(std::string_view data, std::uint64_t offset = 0);

// Reads with reads of at most `chunk` bytes until `count` bytes, end of file or
// the time limit, whichever comes first.
std::string read_some(int fd, std::uint64_t count, std::size_t chunk = mib,
                      std::chrono::milliseconds limit = patience);
std::string read_to_eof(int fd, std::chrono::milliseconds limit = patience);

struct Checked {
    std::uint64_t bytes = 0;
    std::optional<Divergence> first_bad;
};
// Like read_some, without keeping the bytes: checks them against the repetition
// as they arrive, the first of them being at stream offset `offset`.
Checked read_checked(int fd, std::uint64_t count, std::size_t chunk, std::uint64_t offset = 0,
                     std::chrono::milliseconds limit = patience);

// Bytes waiting to be read at a pipe's, terminal's or socket's reading end.
int queued(int fd);

} // namespace hello_test
