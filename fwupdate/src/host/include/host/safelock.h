// Requests for host agents left as files: restarts of the broker or of the host, and
// per-process "safelock" files that carry a life time.
#pragma once

inline constexpr const char RESTART_SFCB_PATH[] = "/etc/cim/zyl/restartsfcb";
inline constexpr const char RESTART_ESXI_PATH[] = "/etc/cim/zyl/restartesxi";
inline constexpr const char SAFELOCK_DIR[] = "/tmp/sfcb/";
inline constexpr const char SAFELOCK_SUFFIX[] = ".safelock";

// Longest process name accepted: "/tmp/sfcb/" + name + ".safelock" fits 100 bytes.
inline constexpr int SAFELOCK_MAX_NAME = 80;

// 0 when the request file was created, 1 otherwise.
int restartSFCB() noexcept;
int restartESXi() noexcept;

// Writes "/tmp/sfcb/<processName>.safelock" with the life time. 0 when written; 1 for a
// missing or unacceptable name (empty, with '/', "." or "..", over 80 characters) or when the
// file cannot be written.
int AddSFCBSafelockFlag(int timeout, const char *processName) noexcept;

// Removes the safelock file of processName. 0 when the name was acceptable (whether or not a
// file was removed), 1 otherwise.
int RemoveSFCBSafelockFlag(const char *processName) noexcept;
