// The FFDC directory under /var/tmp, which anyone may write into: emptied of earlier archives
// before each collection, and the one place the download stores the new archive.
#pragma once

// Removes every entry whose name is longer than four characters (so "." and ".." stay), last
// name first, or creates the directory (0775) when it is missing. A failed removal is logged
// and passed over. 0, or -1 when the directory cannot be used: a link, not a directory, not
// the provider's own, or writable by others.
int clear_ffdc_folder();
