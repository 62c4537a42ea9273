// Reference for the benchmark: the plain loop that inserts one word at a time.
#include <cstdlib>
#include <iostream>

using namespace std;

int main()
{
    while (cout << "hello") {}
    return EXIT_FAILURE;
}
