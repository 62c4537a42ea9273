// The manual page is the one prose place that gives the block sizes, so it
// must give the ones the program writes: those of the write-size table, which
// the write-size cases hold against the program.
#include "outputs.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hello_test {
namespace {

struct Listed {
    bool found = false; // the page has the subsection
    std::set<std::uint64_t> sizes;
    std::vector<std::string> unread; // tags that give no size
};

// The tag under each .TP of the "Block sizes" subsection, as ".B 8190 bytes".
Listed block_sizes(std::istream& page)
{
    Listed listed;
    bool inside = false;
    bool tag_next = false;
    std::string line;
    while (std::getline(page, line)) {
        if (line.starts_with(".SH") || line.starts_with(".SS")) {
            inside = line == ".SS Block sizes";
            listed.found = listed.found || inside;
            tag_next = false;
            continue;
        }
        if (!inside) {
            continue;
        }
        if (tag_next) {
            std::string_view tag = line;
            std::uint64_t size = 0;
            const bool bold = tag.starts_with(".B ");
            tag.remove_prefix(bold ? 3 : 0);
            const auto [rest, error] = std::from_chars(tag.data(), tag.data() + tag.size(), size);
            if (bold && error == std::errc{} && std::string_view(rest) == " bytes") {
                listed.sizes.insert(size);
            } else {
                listed.unread.push_back(line);
            }
        }
        tag_next = line == ".TP";
    }
    return listed;
}

TEST(ManualPage, GivesTheBlockSizesTheProgramWrites)
{
    std::ifstream page(HELLO_MANUAL);
    ASSERT_TRUE(page) << "cannot read " << HELLO_MANUAL;
    const Listed listed = block_sizes(page);
    ASSERT_TRUE(listed.found) << HELLO_MANUAL << " has no \"Block sizes\" subsection";
    EXPECT_EQ(listed.unread, std::vector<std::string>{}) << "tags that give no size in bytes";

    std::set<std::uint64_t> written;
    for (const Destination& destination : counted()) {
        written.insert(destination.block);
    }
    EXPECT_EQ(listed.sizes, written) << "the page's block sizes, then the write-size table's";
}

} // namespace
} // namespace hello_test
