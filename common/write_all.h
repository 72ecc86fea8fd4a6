// Writing a whole buffer to a descriptor.
#pragma once

#include <cstddef>

namespace fw {

// Writes all `len` bytes of `data` to `fd`, going on after short writes and interruptions.
// False when a write fails or writes nothing; how much was written is then unknown.
bool write_all(int fd, const void *data, size_t len);

} // namespace fw
