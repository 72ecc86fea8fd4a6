// Counting the threads of the test process that the code under test started, the sanitizer
// runtime's own left out (see cimhost/thread_census.h).
#pragma once

#include <cimhost/thread_census.h>

#include <cstddef>

namespace fwtest {

inline size_t thread_count()
{
    return static_cast<size_t>(cimhost::thread_count());
}

} // namespace fwtest
