// The block of words for the benchmark's loops, placed OFFSET bytes into a
// page: where a copy's source sits against its destination's page changes
// what the kernel's copy costs.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

inline constexpr std::size_t page = 4096;

inline std::string_view placed_words(std::vector<char>& storage, std::size_t words,
                                     std::size_t offset)
{
    const std::size_t bytes = 5 * words;
    storage.assign(bytes + offset + page, '\0');
    void* at = storage.data();
    std::size_t space = storage.size();
    std::align(page, bytes + offset, at, space);
    char* const block = static_cast<char*>(at) + offset;
    for (std::size_t i = 0; i < bytes; ++i) {
        block[i] = "hello"[i % 5];
    }
    return {block, bytes};
}
