// Reading a job's progress file (job_progress_file.h) for the job provider.
#pragma once

#include <optional>
#include <string>

namespace concretejob {

// How far a job has come within one stage, as its provider last wrote it.
struct stage_share {
    int stage = 0;   // the stage code the share belongs to
    int percent = 0; // 0..100
};

// The progress record of the job with this InstanceID (job number after the first '-'), or
// nullopt when there is none to trust: no '-', no file, not a regular file, a link, a file of
// another user or one that others may write, or a record that does not read as one.
std::optional<stage_share> read_job_progress(const std::string &instance_id);

} // namespace concretejob
