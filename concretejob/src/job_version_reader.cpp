#include "job_version_reader.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_version_file.h"
#include "job_record_file.h"

namespace concretejob {

std::optional<std::string> read_job_version(const std::string &instance_id)
{
    const int job = job_number_in(instance_id);
    if (job < 0)
        return std::nullopt;
    char path[256];
    job_version_path(path, sizeof path, job);
    // One byte more than a record, so that a longer file does not pass as one.
    char buf[JOB_VERSION_RECORD_SIZE + 1];
    const ssize_t n = read_job_record_file(path, buf, sizeof buf);
    std::string text;
    if (n < 0 || !decode_job_version(buf, static_cast<int>(n), &text))
        return std::nullopt;
    return text;
}

} // namespace concretejob
