/*
 * Opens a file, vets the resulting descriptor and only then hands it over; the path variant
 * resolves its logical name and delegates to the directory variant, and a unique_fd closes the
 * descriptor on each early return.
 */
#include "regular_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"

namespace fw {

unique_fd open_regular_file_at(int dirfd, const char *name, int flags, mode_t mode,
                               final_link links)
{
    if (name == nullptr) {
        errno = EINVAL;
        return unique_fd();
    }
    const bool truncate = (flags & O_TRUNC) != 0;
    int open_flags = (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC;
    if (links == final_link::refuse)
        open_flags |= O_NOFOLLOW;
    int raw;
    do {
        raw = openat(dirfd, name, open_flags, mode);
    } while (raw < 0 && errno == EINTR);
    unique_fd fd(raw);
    if (!fd.valid())
        return fd;

    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return unique_fd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return unique_fd();
    }
    // F_SETFL replaces the whole set of status flags, so they are read first to keep others such
    // as O_APPEND.
    int fl = fcntl(fd.get(), F_GETFL);
    if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
        return unique_fd();
    // ftruncate needs a writable descriptor, so O_RDONLY with O_TRUNC leaves the content alone; an
    // empty or just created file needs no call.
    if (truncate && (flags & O_ACCMODE) != O_RDONLY && st.st_size != 0 &&
        ftruncate(fd.get(), 0) != 0)
        return unique_fd();
    return fd;
}

unique_fd open_regular_file(const char *logical, int flags, mode_t mode, final_link links)
{
    if (logical == nullptr) {
        errno = EINVAL;
        return unique_fd();
    }
    return open_regular_file_at(AT_FDCWD, host_path(logical).c_str(), flags, mode, links);
}

} // namespace fw
