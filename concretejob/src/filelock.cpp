#include "filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "host_paths.h"
#include "owners.h"

int GetFileLock(const char *file, char nLockType, int *fd)
{
    if (file == nullptr || fd == nullptr)
        return 1;
    const bool write = (nLockType & FILELOCK_WRITE) != 0;
    // Status files live in a directory every local user can write: a planted link must
    // not redirect a write of root's.
    const std::string path = fw::host_path(file);
    const int flags = (write ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    int f = open(path.c_str(), flags);
    if (f < 0 && errno == ENOENT) {
        // A new file gets 0644 whatever the umask; a rival creating it first is fine.
        f = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (f >= 0)
            fchmod(f, 0644);
        else if (errno == EEXIST)
            f = open(path.c_str(), flags);
    }
    fw::unique_fd owned(f);
    if (!owned.valid())
        return 1;
    int op = write ? LOCK_EX : LOCK_SH;
    if (nLockType & FILELOCK_NOWAIT)
        op |= LOCK_NB;
    int r;
    do {
        r = flock(owned.get(), op);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return 1;
    *fd = owned.release();
    return 0;
}

int ReleaseFileLock(int fd)
{
    int r = flock(fd, LOCK_UN);
    close(fd);
    return r != 0 ? 1 : 0;
}
