// Standard output sent to /dev/null through a large buffer, once per process: some steps print
// a line for every call (their return code, as the host's tools expect), and written to the
// fuzzer's log for every input those lines cost more than the step itself. libFuzzer reports on
// standard error, which stays as it is.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fwfuzz {

inline void quiet_stdout()
{
    static const bool done = [] {
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::abort();
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        return true;
    }();
    (void)done;
}

} // namespace fwfuzz
