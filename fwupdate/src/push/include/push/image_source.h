// The image file as a push worker reads it: exactly the announced bytes, no more, and a final
// check that the file is still the one announced.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "owners.h"
#include "push/image_identity.h"

class image_source {
public:
    // Opens the image at the logical path `logical` (a regular file, or a link to one). With an
    // identity that is known, the open file must match it; otherwise the file's own at the open
    // is the one checked from then on.
    bool open(const char *logical, const image_identity &announced);
    // An image already in memory (kept by the caller), read the same way: for the window's
    // fuzz target, whose millions of pushes need no file.
    void open_bytes(const char *bytes, size_t size);

    // Up to `n` bytes of the image; 0 once all of its announced bytes were read; -1 when the
    // file ends early (it was cut while being pushed) or cannot be read.
    ssize_t read(char *buf, size_t n);

    // After the last byte: nothing more lies past the announced end, and the open file and the
    // path both still show the announced size, modification time and inode.
    bool unchanged() const;

    off_t size() const { return id_.size; }

private:
    fw::unique_fd fd_;
    std::string path_; // the real path, looked at again in the final check
    image_identity id_;
    off_t offset_ = 0;
    const char *bytes_ = nullptr; // the image in memory, or null for the file
};
