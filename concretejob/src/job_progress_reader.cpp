#include "job_progress_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_progress_file.h"
#include "job_record_file.h"

namespace concretejob {

std::optional<stage_share> read_job_progress(const std::string &instance_id)
{
    const int job = job_number_in(instance_id);
    if (job < 0)
        return std::nullopt;
    char path[256];
    job_progress_path(path, sizeof path, job);
    // One byte more than a record, so that a longer file does not pass as one.
    char buf[JOB_PROGRESS_RECORD_SIZE + 1];
    const ssize_t n = read_job_record_file(path, buf, sizeof buf);
    stage_share s;
    if (n < 0 || !decode_job_progress(buf, static_cast<int>(n), &s.stage, &s.percent))
        return std::nullopt;
    return s;
}

} // namespace concretejob
