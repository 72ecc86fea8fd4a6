// Resolution of the fixed host paths of the system under an optional sandbox root.
//
// Production code keeps the logical path ("/tmp/sfcb/7.flashstat") in every text it shows
// and calls host_path() right where the path reaches a system call. When FWUPDATE_ROOT is set
// and not empty, an absolute logical path is placed under it; otherwise it is used unchanged.
#pragma once

#include <string>
#include <string_view>

namespace fw {

// The sandbox root, or an empty string when none is set. Read from the environment at each
// call, so tests may change it between cases.
std::string host_root();

// The path to hand to the operating system for a logical host path. Relative paths are
// returned unchanged: only the system's absolute paths live under the root. Under a root,
// "." and ".." are resolved by name first and never rise above the root, so that a path a
// client gives ("/var/tmp/../../etc/x") stays inside it.
std::string host_path(std::string_view logical);

} // namespace fw
