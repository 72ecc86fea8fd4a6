// Reading one of the small record files the provider writes beside a job's status file (its
// progress, its firmware versions).
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace concretejob {

// The job number an InstanceID ("ZYL:<kind>-<n>") names, or -1 when it names none.
int job_number_in(const std::string &instance_id);

// Reads at most `size` bytes of the record file `path` into `buf` under a shared lock: never
// created here, never through a link, never waited on (a FIFO), and only a file of our own
// user (or root's) that no one else may change, since anyone could otherwise plant a record
// for a job of ours. -1 when it is not such a file or cannot be read.
ssize_t read_job_record_file(const char *path, char *buf, size_t size);

} // namespace concretejob
