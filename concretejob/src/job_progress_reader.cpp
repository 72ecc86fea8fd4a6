#include "job_progress_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_progress_file.h"
#include "regular_file.h"

namespace concretejob {

namespace {

// Only a file of our own user (or root's) that no one else may change is believed: anyone
// could otherwise plant a figure for a job of ours.
bool trusted(const struct stat &st)
{
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::optional<stage_share> read_job_progress(const std::string &instance_id)
{
    const size_t dash = instance_id.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const int job = atoi(instance_id.c_str() + dash + 1);
    char path[256];
    job_progress_path(path, sizeof path, job);

    // Never created here, never followed through a link, never waited on (a FIFO).
    fw::unique_fd fd = fw::open_regular_file(path, O_RDONLY);
    if (!fd.valid())
        return std::nullopt;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !trusted(st))
        return std::nullopt;
    int r;
    do {
        r = flock(fd.get(), LOCK_SH);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return std::nullopt;
    // One byte more than a record, so that a longer file does not pass as one.
    char buf[JOB_PROGRESS_RECORD_SIZE + 1];
    ssize_t n;
    do {
        n = pread(fd.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    flock(fd.get(), LOCK_UN);
    stage_share s;
    if (n < 0 || !decode_job_progress(buf, static_cast<int>(n), &s.stage, &s.percent))
        return std::nullopt;
    return s;
}

} // namespace concretejob
