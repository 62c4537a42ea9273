// The manual page gives the block sizes a user may count on, so they must be
// the ones the program writes: those of the write-size table, which the
// write-size cases hold against the program. The page read is the one
// installed beside the program where there is one, else the build tree's.
#include "outputs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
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

// For PREFIX/bin/NAME, PREFIX/share/man/man1/NAME.1, as it is or compressed:
// the page installed with the program, or nothing.
std::optional<std::filesystem::path> installed_page()
{
    const std::filesystem::path program = HELLO_PATH;
    if (program.parent_path().filename() != "bin") {
        return std::nullopt;
    }
    const std::filesystem::path base =
        program.parent_path().parent_path() / "share" / "man" / "man1" / program.filename();
    for (const char* suffix : {".1", ".1.gz"}) {
        std::filesystem::path page = base;
        page += suffix;
        if (std::filesystem::exists(page)) {
            return page;
        }
    }
    return std::nullopt;
}

// A compressed page is read through gzip, which every Debian system has,
// rather than a library the suite would need only for this.
std::optional<std::string> text_of(const std::filesystem::path& page)
{
    if (page.extension() != ".gz") {
        std::ifstream in(page);
        if (!in) {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string quoted = "'";
    for (const char c : page.string()) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    FILE* gzip = popen(("gzip -dc -- " + quoted + "'").c_str(), "r");
    if (gzip == nullptr) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), gzip)) > 0;) {
        text.append(buffer.data(), n);
    }
    return pclose(gzip) == 0 ? std::optional(text) : std::nullopt;
}

TEST(ManualPage, GivesTheBlockSizesTheProgramWrites)
{
    const std::optional<std::filesystem::path> installed = installed_page();
    const std::string page = installed ? installed->string() : std::string(HELLO_MANUAL);
    // Said whether the case passes or fails, so that a run against an
    // installed program shows which page it held to the table.
    std::cout << "The manual page read: " << page
              << (installed ? ", installed beside "
                            : ", the build tree's: none is installed beside ")
              << HELLO_PATH << '\n';
    RecordProperty("page", page);
    const std::optional<std::string> text = text_of(page);
    ASSERT_TRUE(text) << "cannot read " << page;
    std::istringstream lines(*text);
    const Listed listed = block_sizes(lines);
    ASSERT_TRUE(listed.found) << page << " has no \"Block sizes\" subsection";
    EXPECT_EQ(listed.unread, std::vector<std::string>{}) << "tags that give no size in bytes";

    std::set<std::uint64_t> written;
    for (const Destination& destination : counted()) {
        written.insert(destination.block);
    }
    EXPECT_EQ(listed.sizes, written) << "the page's block sizes, then the write-size table's";
}

} // namespace
} // namespace hello_test
