// Reference for the benchmark: the ceiling of any writer that goes through
// write(2), a bare loop writing one block of words.
//   hello_write BYTES   (rounded down to whole words)
// The benchmark passes the block it saw the program write; there is no
// default, so that no block here can drift from the program's.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: hello_write BYTES\n";
        return 2;
    }
    const std::size_t words = std::stoul(argv[1]) / 5;
    std::string block;
    for (std::size_t i = 0; i < words; ++i) {
        block += "hello";
    }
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
