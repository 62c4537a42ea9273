// Preloaded into the program by the case that holds it to reading no
// environment variable: each getenv and secure_getenv it calls is reported
// on its standard error, where the case expects nothing, and answered as the
// C library would, from environ.
#include <sys/auxv.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Without the C++ runtime, which the program may carry inside it already.
char* look_up(const char* asker, const char* name, bool secure) noexcept
{
    // One write, so that the line stays whole.
    std::array<iovec, 4> line{
        iovec{const_cast<char*>(asker), std::strlen(asker)}, iovec{const_cast<char*>("(\""), 2},
        iovec{const_cast<char*>(name), std::strlen(name)}, iovec{const_cast<char*>("\")\n"), 3}};
    if (writev(STDERR_FILENO, line.data(), static_cast<int>(line.size())) < 0) {
        // Nowhere to say it; the answer is what matters to the caller.
    }
    if (secure && getauxval(AT_SECURE) != 0) {
        return nullptr;
    }
    const std::size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

} // namespace

extern "C" char* getenv(const char* name) noexcept
{
    return look_up("getenv", name, false);
}

extern "C" char* secure_getenv(const char* name) noexcept
{
    return look_up("secure_getenv", name, true);
}
