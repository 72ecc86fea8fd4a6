// Counting the threads of this process that its own code and its providers started.
//
// A sanitizer runtime may start a thread of its own at any moment (ThreadSanitizer starts one
// at the process's first pthread_create), which would make a count taken before a job differ
// from one taken after it. That thread blocks every signal for its whole life, the synchronous
// fault signals included, as no thread of a provider does (a fault there would then kill the
// process silently): it is left out.
#pragma once

#include <sys/types.h>

#include <vector>

namespace cimhost {

// Threads of this process, the sanitizer runtime's own left out; 0 when they cannot be listed.
int thread_count();

// Their ids (empty when they cannot be listed).
std::vector<pid_t> thread_ids();

} // namespace cimhost
