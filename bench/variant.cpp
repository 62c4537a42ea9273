// The program's loop with its two tuning knobs taken from the command line,
// for the benchmark's sweep:
//   hello_variant BYTES BUFFERING
// BYTES is the block (rounded down to whole words); BUFFERING is "default",
// "none", or a buffer size in bytes given to setvbuf before the first insertion.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

using namespace std;

int main(int argc, char** argv)
{
    if (argc != 3) {
        cerr << "usage: hello_variant BYTES default|none|SIZE\n";
        return 2;
    }
    const size_t words = stoul(argv[1]) / 5;
    const string_view buffering = argv[2];
    if (buffering == "none") {
        setvbuf(stdout, nullptr, _IONBF, 0);
    } else if (buffering != "default") {
        setvbuf(stdout, nullptr, _IOFBF, stoul(argv[2]));
    }
    string block;
    for (size_t i = 0; i < words; ++i) {
        block += "hello";
    }
    const string_view chunk = block;
    while (cout << chunk) {}
    return EXIT_FAILURE;
}
