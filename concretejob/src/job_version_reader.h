// Reading an update job's version file (job_version_file.h) for the job provider.
#pragma once

#include <optional>
#include <string>

namespace concretejob {

// The version text of the job with this InstanceID (job number after the first '-'), or
// nullopt when there is none to trust: no '-', no file, not a regular file, a link, a file of
// another user or one that others may write, or a record that does not read as one.
std::optional<std::string> read_job_version(const std::string &instance_id);

} // namespace concretejob
