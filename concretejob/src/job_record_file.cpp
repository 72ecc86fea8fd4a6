#include "job_record_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regular_file.h"

namespace concretejob {

int job_number_in(const std::string &instance_id)
{
    const size_t dash = instance_id.find('-');
    if (dash == std::string::npos)
        return -1;
    return atoi(instance_id.c_str() + dash + 1);
}

ssize_t read_job_record_file(const char *path, char *buf, size_t size)
{
    fw::unique_fd fd = fw::open_regular_file(path, O_RDONLY);
    if (!fd.valid())
        return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return -1;
    int r;
    do {
        r = flock(fd.get(), LOCK_SH);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return -1;
    ssize_t n;
    do {
        n = pread(fd.get(), buf, size, 0);
    } while (n < 0 && errno == EINTR);
    flock(fd.get(), LOCK_UN);
    return n;
}

} // namespace concretejob
