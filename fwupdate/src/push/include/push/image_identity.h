// What identifies the image a push sends: its size, modification time and file (device and
// inode). Taken when the size is announced to the QBX, and checked again by the worker when it
// opens the file and after its last byte, so that a file changed in between fails the push
// instead of being sent as it happens to be at each read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

struct image_identity {
    bool known = false; // false: nothing announced, the worker takes the file as it opens it
    off_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
};

image_identity identity_of(const struct stat &st);

// The same file, size and modification time.
bool same_image(const image_identity &id, const struct stat &st);
