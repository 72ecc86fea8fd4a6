// Counting the threads of the test process that the code under test started.
//
// A sanitizer runtime may start threads of its own at any moment (ThreadSanitizer starts one
// at the process's first pthread_create), which would make a count taken before a push differ
// from one taken after it. Those threads are made by the runtime with every signal blocked,
// the synchronous fault signals included, which no thread of ours or of the provider ever
// does (a fault there would then kill the process silently): they are left out.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fwtest {

// True when the thread `task` (a /proc/self/task entry) blocks SIGSEGV, SIGBUS, SIGILL and
// SIGFPE: a sanitizer runtime's own thread.
inline bool is_runtime_thread(const std::filesystem::path &task)
{
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) != 0)
            continue;
        uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        uint64_t faults = 0;
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
            faults |= uint64_t{1} << (sig - 1);
        return (mask & faults) == faults;
    }
    return false;
}

// Threads of this process, the sanitizer runtime's own left out.
inline size_t thread_count()
{
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
        if (!is_runtime_thread(e.path()))
            ++n;
    return n;
}

} // namespace fwtest
