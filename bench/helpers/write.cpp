// Reference for the benchmark: the ceiling of any writer that goes through
// write(2), a bare loop writing one block of words.
//   hello_write BYTES OFFSET
// BYTES is the block (rounded down to whole words), OFFSET where it starts
// within a page. The benchmark passes the block and offset it saw the program
// write; there are no defaults, so that neither can drift from the program's.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "placed.hpp"

int main(int argc, char** argv)
{
    if (argc != 3 || std::stoul(argv[2]) >= page) {
        std::cerr << "usage: hello_write BYTES OFFSET (OFFSET below 4096)\n";
        return 2;
    }
    std::vector<char> storage;
    const auto block = placed_words(storage, std::stoul(argv[1]) / 5, std::stoul(argv[2]));
    // Whole blocks keep the stream exact even after a partial write.
    for (;;) {
        std::size_t done = 0;
        while (done < block.size()) {
            const ssize_t n = write(STDOUT_FILENO, block.data() + done, block.size() - done);
            if (n < 0) {
                return EXIT_FAILURE;
            }
            done += static_cast<std::size_t>(n);
        }
    }
}
