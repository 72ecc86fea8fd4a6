// Whether a directory shared with other local users (/tmp/sfcb) may hold the system's own
// files: a real directory (not a link) of our user or root's that no one else may write into,
// unless it is sticky, which keeps others from replacing our files.
#pragma once

namespace fw {

bool trusted_directory(const char *logical);

// Whether a file's owner is our user or root.
bool trusted_owner_uid(unsigned uid);

} // namespace fw
