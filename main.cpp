#include <array>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string_view>

using namespace std;

void hello();

int main()
{
    hello();
    // hello only comes back once standard output has failed.
    return EXIT_FAILURE;
}

void hello()
{
    // One formatted insertion costs far more than five bytes, so each
    // insertion carries a whole block of words instead of a single one.
    static constexpr size_t words = 1638;
    static constexpr auto block = [] {
        array<char, 5 * words> text{};
        for (size_t i = 0; i < text.size(); ++i) {
            text[i] = "hello"[i % 5];
        }
        return text;
    }();
    static constexpr string_view chunk{block.data(), block.size()};

    // Once a write has failed nothing more can be delivered; stop rather than spin.
    while (cout << chunk) {}
}
