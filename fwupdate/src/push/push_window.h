// The image's way to an SFTP server: a window of bytes in flight, topped up from the file as
// the server acknowledges them.
#pragma once

#include <cstddef>
#include <functional>
#include <sys/types.h>

#include "push/image_source.h"

// One write as libssh2_sftp_write makes it: hands the server the `n` bytes at `p` and returns
// how many of them, from the first, it has acknowledged; 0 or less is a failure.
using window_write = std::function<ssize_t(const char *p, size_t n)>;

// Writes the announced bytes of the image through `write`, about `in_flight` bytes on their way
// at a time, reading at most `read_block` bytes of the image at once. False when a write fails
// or acknowledges more than it was handed, or the image changed while it was pushed.
//
// libssh2 cuts a write into requests of 30,000 bytes, sends them all and returns as soon as the
// first is answered, with the bytes answered so far; called again with the same data it sends
// nothing twice and only adds requests for bytes it has not seen. Handed one block at a time it
// would wait for the whole block to be answered before the next is read, and the round trip,
// not the link, would set the speed. So the window starts at the first unanswered byte and is
// topped up from the file as answers come in.
bool push_through_window(image_source &in, const window_write &write, size_t in_flight,
                         size_t read_block);
