/* Whole-file advisory locks on the small status files that job threads write and the job
 * provider reads. */
#ifndef CONCRETEJOB_FILELOCK_H
#define CONCRETEJOB_FILELOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of nLockType. */
#define FILELOCK_WRITE  0x1 /* open write-only with an exclusive lock, else read-only shared */
#define FILELOCK_NOWAIT 0x2 /* fail instead of waiting for the lock */

/* Opens `file` (creating it, mode 0644, when missing) and locks it. A symbolic link is never
 * followed, and only a regular file is taken, without ever waiting on a planted FIFO. 0 with
 * the descriptor in *fd, 1 on failure (*fd untouched). `file` is a logical host path. */
int GetFileLock(const char *file, char nLockType, int *fd);

/* Unlocks and closes fd. 1 if the unlock failed, else 0; fd is closed either way. */
int ReleaseFileLock(int fd);

#ifdef __cplusplus
}
#endif

#endif
