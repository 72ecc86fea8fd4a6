// Opening files where other local users may plant things first: /tmp, /tmp/sfcb, /var/tmp,
// and the payload a client names.
//
// A FIFO opened for writing waits for a reader, and one opened for reading waits for a writer
// at the first read; a device may do anything. So the open never blocks (O_NONBLOCK, cleared
// again once the file is known), and the descriptor is handed back only when it is a regular
// file, checked on the descriptor itself so that nothing can be swapped in between. O_TRUNC is
// applied only after that check, so a planted FIFO or device is never truncated either.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include "owners.h"

namespace fw {

enum class final_link {
    refuse, // a symbolic link as the last component fails the open (ELOOP)
    follow, // a link to a regular file is fine (a client's payload path)
};

// Opens the logical host path `logical` with `flags` (access mode, O_CREAT, O_EXCL, O_TRUNC,
// O_APPEND); `mode` for a file it creates. Not valid on failure: errno tells why, EINVAL for
// something that is not a regular file.
unique_fd open_regular_file(const char *logical, int flags, mode_t mode = 0644,
                            final_link links = final_link::refuse);

// The same for `name` inside the directory open on `dirfd` (no root resolution).
unique_fd open_regular_file_at(int dirfd, const char *name, int flags, mode_t mode = 0644,
                               final_link links = final_link::refuse);

} // namespace fw
