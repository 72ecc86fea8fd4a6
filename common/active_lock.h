// Active locks: an empty marker file next to a payload, "<payload><id>.!lock", whose existence
// keeps a second run from working on the same payload, also across processes.
#pragma once

inline constexpr const char ACTIVE_LOCK_SUFFIX[] = ".!lock";
inline constexpr int ACTIVE_LOCK_PATH_SIZE = 256;

extern "C" {

// Takes the lock of `path` for `id`: fails when the payload's directory cannot be read, when
// any lock file related to the payload (a name holding both the payload's file name and
// ".!lock") exists there, or when the lock file cannot be created exclusively.
// 0 when taken, -1 otherwise.
__attribute__((visibility("default"))) int get_active_lock(const char *path,
                                                           const char *id) noexcept;

// Removes the lock file of `path` and `id`; 0 when none exists or it was removed, -1 when
// the removal failed.
__attribute__((visibility("default"))) int release_active_lock(const char *path,
                                                               const char *id) noexcept;

// Removes every file of `dir` (which ends with '/') whose name holds `id` followed by
// ".!lock". 0, or -1 when the directory cannot be opened or closed.
__attribute__((visibility("default"))) int release_all_active_locks(const char *dir,
                                                                    const char *id) noexcept;
}
