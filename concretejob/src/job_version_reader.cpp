#include "job_version_reader.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job_version_file.h"
#include "regular_file.h"

namespace concretejob {

std::optional<std::string> read_job_version(const std::string &instance_id)
{
    const size_t dash = instance_id.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const int job = atoi(instance_id.c_str() + dash + 1);
    char path[256];
    job_version_path(path, sizeof path, job);

    // As for the progress file: never created here, never through a link, never waited on,
    // and only our own user's (or root's) file that no one else may change.
    fw::unique_fd fd = fw::open_regular_file(path, O_RDONLY);
    if (!fd.valid())
        return std::nullopt;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    int r;
    do {
        r = flock(fd.get(), LOCK_SH);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return std::nullopt;
    // One byte more than a record, so that a longer file does not pass as one.
    char buf[JOB_VERSION_RECORD_SIZE + 1];
    ssize_t n;
    do {
        n = pread(fd.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    flock(fd.get(), LOCK_UN);
    std::string text;
    if (n < 0 || !decode_job_version(buf, static_cast<int>(n), &text))
        return std::nullopt;
    return text;
}

} // namespace concretejob
