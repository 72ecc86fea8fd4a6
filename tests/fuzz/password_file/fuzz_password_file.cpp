// The server's password file as read at start and on a reload: a refused file gives its
// reason and leaves the logins held so far; a taken one changes the generation.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../sandbox.h"
#include "password_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static cimhost::server::PasswordFile pw;
    fwfuzz::put("/passwd", data, size);
    const uint64_t before = pw.generation();
    const size_t users = pw.size();
    std::string why;
    if (pw.load(fwfuzz::sandbox() + "/passwd", &why)) {
        if (pw.generation() == before || !why.empty())
            std::abort();
    } else if (why.empty() || pw.generation() != before || pw.size() != users) {
        std::abort();
    }
    return 0;
}
