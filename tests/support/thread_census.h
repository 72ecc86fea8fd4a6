// Counting the threads of the test process that the code under test started, the sanitizer
// runtime's own left out (see cimhost/thread_census.h).
#pragma once

#include <cimhost/thread_census.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace fwtest {

inline size_t thread_count()
{
    return static_cast<size_t>(cimhost::thread_count());
}

// The threads once at most `expected` are left, or after a bound: a thread that pthread_join
// has reclaimed can stay listed in /proc/self/task for a moment.
inline size_t thread_count_within(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t n;
    while ((n = thread_count()) > expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return n;
}

} // namespace fwtest
