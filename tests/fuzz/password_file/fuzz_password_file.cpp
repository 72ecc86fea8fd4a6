// The server's password file as read at start and on a reload: a refused file gives its
// reason and leaves the logins held so far; a taken one changes the generation. The contents
// are read from memory (the file reader opens the file and reads it the same way).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "password_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static cimhost::server::PasswordFile pw;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const uint64_t before = pw.generation();
    const size_t users = pw.size();
    std::string why;
    if (pw.load_text(text, "passwd", &why)) {
        if (pw.generation() == before || !why.empty())
            std::abort();
    } else if (why.empty() || pw.generation() != before || pw.size() != users) {
        std::abort();
    }
    return 0;
}
