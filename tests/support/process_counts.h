// What a run may leave behind in the test's own process: threads and descriptors, counted from
// /proc/self, so that a test can compare them with the counts before the run.
#pragma once

namespace fwtest {

// Threads, leaving out those a sanitizer runtime starts for itself.
int task_count();
// Open descriptors, leaving out the process's connection to the system log, which the C library
// opens on the first log line and keeps for the process.
int fd_count();

} // namespace fwtest
