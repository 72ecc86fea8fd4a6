// The FFDC directory under /var/tmp, which anyone may write into: emptied of earlier archives
// before each collection, and the one place the download stores the new archive.
#pragma once

#include <string>
#include <sys/types.h>

#include "owners.h"

// Removes every entry whose name is longer than four characters (so "." and ".." stay), last
// name first, or creates the directory (0775) when it is missing. A failed removal is logged
// and passed over. 0, or -1 when the directory cannot be used: a link, not a directory, not
// the provider's own, or writable by others.
int clear_ffdc_folder();

// Opens a file under /var/tmp for writing, truncated, creating it with `mode`; without
// following a link and without blocking, and only when it is a regular file. Not valid on
// failure. (The one rule for the shared temporary directories, in one place of this layer.)
fw::unique_fd open_shared_tmp_file(const std::string &logical_path, mode_t mode);
