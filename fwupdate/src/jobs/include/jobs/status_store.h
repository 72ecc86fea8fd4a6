// The job status store: one small file per job under "/tmp/sfcb/" holding the job's latest
// status code, written by the job threads and read back by the job provider through the
// exported functions below, which it calls by name with the job's InstanceID.
#pragma once

#include <cstdint>

#include "update/update_status.h"

inline constexpr const char STATUS_DIR[] = "/tmp/sfcb/";
inline constexpr int STATUS_PATH_SIZE = 256;

// Whether status files may be kept in the status directory: only a real directory of the
// provider's own user (or root's) that no one else can write into, unless it is sticky.
enum class status_dir_state { usable, missing, not_a_directory, not_ours };
status_dir_state status_directory_state();

// Copies at most len characters of the text of the first row with err_code (the end row never
// matches), or "0x20|Unknown status.", into string. Like strncpy: the caller terminates.
void setFlashStatus(char *string, int len, int err_code);

// The job number of an InstanceID: the decimal value at the start of the text after the
// first '-' (0 without digits). False when the text holds no '-'.
bool job_number_of(const char *id, int *number);

// "/tmp/sfcb/<id>.flashstat" and "/tmp/sfcb/<id>.getFFDCstat" (logical paths).
void flashstat_path(char *buf, int size, int id);
void ffdcstat_path(char *buf, int size, int id);

// Write the 4-byte status of update job / FFDC job `id`; 0, or 1 on failure.
int util_write_update_status(int id, int status);
int util_write_getFFDC_status(int id, int status);

// Write job `id`'s progress record beside its status file (job_progress_file.h): `percent`
// (0..100) of the running stage `stage`. Same directory and file rules as the status file;
// nothing is logged. 0, or 1 on failure.
int util_write_job_progress(int id, int stage, int percent);

// Write update job `id`'s version record beside its status file (job_version_file.h): the text
// its Description shows. Same directory and file rules as the status file. 0, or 1 on failure.
int util_write_job_version(int id, const char *text);

extern "C" {

// 0 with the job's state and status text (at most nSizeOfJobStatus bytes, always
// terminated), 1 with the outputs untouched.
__attribute__((visibility("default"))) int
GetFirmwareStatus(char *ID, int *nJobState, char *strJobStatus, int nSizeOfJobStatus) noexcept;
__attribute__((visibility("default"))) int
GetFFDCStatus(char *ID, int *nJobState, char *strJobStatus, int nSizeOfJobStatus) noexcept;

// 0 when the job's status file was removed, else 1. The job's progress and version files go
// with it.
__attribute__((visibility("default"))) int FwUpdateStatusCleanup(char *ID) noexcept;
__attribute__((visibility("default"))) int GetFFDCStatusCleanup(char *ID) noexcept;
}
