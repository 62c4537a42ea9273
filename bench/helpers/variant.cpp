// The program's loop with its tuning knobs taken from the command line,
// for the benchmark's sweep:
//   hello_variant BYTES BUFFERING OFFSET
// BYTES is the block (rounded down to whole words); BUFFERING is "default",
// "none", or a buffer size in bytes given to setvbuf before the first
// insertion; OFFSET is where the block starts within a page.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "placed.hpp"

using namespace std;

int main(int argc, char** argv)
{
    if (argc != 4 || stoul(argv[3]) >= page) {
        cerr << "usage: hello_variant BYTES default|none|SIZE OFFSET (OFFSET below 4096)\n";
        return 2;
    }
    const string_view buffering = argv[2];
    if (buffering == "none") {
        setvbuf(stdout, nullptr, _IONBF, 0);
    } else if (buffering != "default") {
        setvbuf(stdout, nullptr, _IOFBF, stoul(argv[2]));
    }
    vector<char> storage;
    const string_view block = placed_words(storage, stoul(argv[1]) / 5, stoul(argv[3]));
    while (cout << block) {}
    return EXIT_FAILURE;
}
