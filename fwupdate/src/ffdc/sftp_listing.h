// What the FFDC download takes from the SFTP server's listing of its FFDC directory: the
// archive's name, and the paths it is appended to.
#pragma once

#include <cstddef>
#include <functional>

#include "ffdc/sftp_records.h"

// Reads one directory entry as libssh2_sftp_readdir_ex does: the name's length with the
// terminated name in `buf` (of `cap` bytes), 0 at the end of the listing, below 0 on an error.
using sftp_next_entry = std::function<int(char *buf, size_t cap)>;

// Reads entries until the first name of more than four characters (so "." and ".." and short
// names are passed over). Its length, with the name in `name`; 0 when the listing ended
// without one; the error when a read failed.
int first_archive_entry(const sftp_next_entry &next, char *name, size_t cap);

// Appends the archive's name (`len` bytes as listed) to the remote and the local path of *d
// when it stays one file inside both directories: no NUL, no '/', not "." or "..", and both
// paths still fit. False with *d unchanged otherwise.
bool take_archive_name(const char *name, size_t len, sftp_date_struct *d);
