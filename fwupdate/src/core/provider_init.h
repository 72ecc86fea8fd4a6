// Start-up of the provider, run by every factory call.
#pragma once

#include "core/job_runner.h" // UPDATE_LOCK_ID: the runner's locks are the ones released

inline constexpr const char FILESTORE_DIR[] = "/var/tmp/filestore/";
inline constexpr const char STATUS_DIR_PATH[] = "/tmp/sfcb";

extern "C" {
// Releases stale active locks, reads the node topology, fills the mapping table and makes
// sure the status directory exists. Reports nothing: a failure never keeps a factory from
// handing out its MI.
__attribute__((visibility("default"))) void FirmwareUpdateInit() noexcept;
}
