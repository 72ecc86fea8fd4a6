#include "filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include "owners.h"
#include "regular_file.h"

int GetFileLock(const char *file, char nLockType, int *fd)
{
    if (file == nullptr || fd == nullptr)
        return 1;
    const bool write = (nLockType & FILELOCK_WRITE) != 0;
    // Status files live in a directory every local user can write: a planted link must not
    // redirect a write of root's, and a planted FIFO must not hold the caller forever.
    const int flags = write ? O_WRONLY : O_RDONLY;
    fw::unique_fd owned = fw::open_regular_file(file, flags);
    if (!owned.valid() && errno == ENOENT) {
        // A new file gets 0644 whatever the umask; a rival creating it first is fine.
        owned = fw::open_regular_file(file, flags | O_CREAT | O_EXCL, 0644);
        if (owned.valid())
            fchmod(owned.get(), 0644);
        else if (errno == EEXIST)
            owned = fw::open_regular_file(file, flags);
    }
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
