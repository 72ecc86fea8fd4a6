#include "jobs/status_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZYL_ConcreteJobInterface.h"
#include "debug_log.h"
#include "filelock.h"
#include "host_paths.h"
#include "job_progress_file.h"
#include "job_version_file.h"

namespace {

constexpr const char UNKNOWN_STATUS[] = "0x20|Unknown status.";

using path_builder = void (*)(char *, int, int);

bool trusted_owner(uid_t uid)
{
    return uid == geteuid() || uid == 0;
}

} // namespace

status_dir_state status_directory_state()
{
    // Without its final '/', or lstat would look through the link.
    std::string dir = fw::host_path(STATUS_DIR);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return status_dir_state::missing;
    if (!S_ISDIR(st.st_mode))
        return status_dir_state::not_a_directory;
    // Another user who made the directory, or may write into it, could put a status file of
    // their own in place of ours. A sticky directory keeps others from replacing our files;
    // each file is then checked to be ours.
    if (!trusted_owner(st.st_uid))
        return status_dir_state::not_ours;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return status_dir_state::not_ours;
    return status_dir_state::usable;
}

namespace {

bool status_dir_is_usable()
{
    return status_directory_state() == status_dir_state::usable;
}

// A status file opened and locked (shared, or exclusive for writing) for the scope, when the
// status directory is real.
class locked_status_file {
public:
    locked_status_file(const char *path, char lock_type)
    {
        if (!status_dir_is_usable() || GetFileLock(path, lock_type, &fd_) != 0)
            return;
        held_ = true;
        // Only a file of our own (or root's) holds a status: one that someone else put there
        // is never read or written.
        struct stat st;
        if (fstat(fd_, &st) != 0 || !trusted_owner(st.st_uid)) {
            ReleaseFileLock(fd_);
            held_ = false;
        }
    }
    ~locked_status_file()
    {
        if (held_)
            ReleaseFileLock(fd_);
    }
    locked_status_file(const locked_status_file &) = delete;
    locked_status_file &operator=(const locked_status_file &) = delete;
    bool held() const { return held_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Takes the exclusive lock on a job's file and writes `len` bytes at offset 0: a record of
// fixed size, so the file keeps its length. 0, 1 when the lock failed, 2 when nothing was
// written.
int write_record(const char *path, const void *data, size_t len)
{
    locked_status_file f(path, FILELOCK_WRITE);
    if (!f.held())
        return 1;
    ssize_t n;
    do {
        n = pwrite(f.fd(), data, len, 0);
    } while (n < 0 && errno == EINTR);
    return n <= 0 ? 2 : 0;
}

int write_status(const char *path, int status)
{
    int32_t code = status;
    return write_record(path, &code, sizeof code);
}

// Reads a job's latest code under the shared lock. Reading a job without a file leaves an
// empty one behind, which reads as "no state".
bool read_status(const char *ID, path_builder build, int32_t *status)
{
    int number = 0;
    if (!job_number_of(ID, &number))
        return false;
    char path[STATUS_PATH_SIZE];
    build(path, sizeof path, number);
    int32_t code = 0;
    ssize_t n;
    {
        locked_status_file f(path, 0);
        if (!f.held())
            return false;
        do {
            n = pread(f.fd(), &code, sizeof code, 0);
        } while (n < 0 && errno == EINTR);
    }
    if (n <= 0)
        return false;
    *status = code;
    return true;
}

// strncpy's contract (at most len bytes, zero-padded, not terminated when cut), spelled out.
void copy_padded(char *dst, const char *src, size_t len)
{
    size_t n = strnlen(src, len);
    memcpy(dst, src, n);
    if (n < len)
        memset(dst + n, 0, len - n);
}

void deliver(const char *text, char *strJobStatus, int size)
{
    copy_padded(strJobStatus, text, static_cast<size_t>(size));
    strJobStatus[size - 1] = '\0';
}

bool outputs_usable(char *ID, int *nJobState, char *strJobStatus, int size)
{
    return ID != nullptr && nJobState != nullptr && strJobStatus != nullptr && size >= 1;
}

// Removes the job's file of `build`, and its progress file with it (whose removal does not
// change the result).
int remove_status_file(char *ID, path_builder build)
{
    int number = 0;
    if (ID == nullptr || !job_number_of(ID, &number))
        return 1;
    char path[STATUS_PATH_SIZE];
    build(path, sizeof path, number);
    if (!status_dir_is_usable())
        return 1;
    char progress[STATUS_PATH_SIZE];
    job_progress_path(progress, sizeof progress, number);
    unlink(fw::host_path(progress).c_str());
    char version[STATUS_PATH_SIZE];
    job_version_path(version, sizeof version, number);
    unlink(fw::host_path(version).c_str());
    return unlink(fw::host_path(path).c_str()) == 0 ? 0 : 1;
}

} // namespace

void setFlashStatus(char *string, int len, int err_code)
{
    if (string == nullptr || len <= 0)
        return;
    const char *text = UNKNOWN_STATUS;
    for (const ConStatus &row : jobstatus) {
        if (row.status == 0xff)
            break;
        if (row.status == err_code) {
            text = row.job_status;
            break;
        }
    }
    copy_padded(string, text, static_cast<size_t>(len));
}

bool job_number_of(const char *id, int *number)
{
    if (id == nullptr)
        return false;
    const char *dash = strchr(id, '-');
    if (dash == nullptr)
        return false;
    *number = atoi(dash + 1);
    return true;
}

void flashstat_path(char *buf, int size, int id)
{
    snprintf(buf, static_cast<size_t>(size), "%s%d.flashstat", STATUS_DIR, id);
}

void ffdcstat_path(char *buf, int size, int id)
{
    snprintf(buf, static_cast<size_t>(size), "%s%d.getFFDCstat", STATUS_DIR, id);
}

int util_write_update_status(int id, int status)
{
    fw_log(FW_DEBUG, "util_write_update_status %d   %d \n", id, status);
    char path[STATUS_PATH_SIZE];
    flashstat_path(path, sizeof path, id);
    int r = write_status(path, status);
    if (r == 1)
        fw_log_text(FW_ERROR, "util_write_update_status GetFileLock  fail.");
    else if (r == 2)
        fw_log_text(FW_ERROR, "util_write_update_status write fail.");
    return r == 0 ? 0 : 1;
}

int util_write_getFFDC_status(int id, int status)
{
    fw_log(FW_DEBUG, "util_write_getFFDC_status %d   %d \n", id, status);
    char path[STATUS_PATH_SIZE];
    ffdcstat_path(path, sizeof path, id);
    int r = write_status(path, status);
    // A status that is not kept leaves the client with a stale state: say so.
    if (r == 1)
        fw_log_text(FW_ERROR, "util_write_getFFDC_status GetFileLock  fail.");
    else if (r == 2)
        fw_log_text(FW_ERROR, "util_write_getFFDC_status write fail.");
    return r == 0 ? 0 : 1;
}

int util_write_job_progress(int id, int stage, int percent)
{
    char record[JOB_PROGRESS_RECORD_SIZE + 1];
    if (!encode_job_progress(stage, percent, record))
        return 1;
    char path[STATUS_PATH_SIZE];
    job_progress_path(path, sizeof path, id);
    return write_record(path, record, JOB_PROGRESS_RECORD_SIZE) == 0 ? 0 : 1;
}

int util_write_job_version(int id, const char *text)
{
    char record[JOB_VERSION_RECORD_SIZE];
    if (text == nullptr || !encode_job_version(text, record))
        return 1;
    char path[STATUS_PATH_SIZE];
    job_version_path(path, sizeof path, id);
    return write_record(path, record, JOB_VERSION_RECORD_SIZE) == 0 ? 0 : 1;
}

extern "C" {

int GetFirmwareStatus(char *ID, int *nJobState, char *strJobStatus, int nSizeOfJobStatus) noexcept
{
    if (!outputs_usable(ID, nJobState, strJobStatus, nSizeOfJobStatus))
        return 1;
    int32_t code = 0;
    if (!read_status(ID, flashstat_path, &code))
        return 1;
    char text[256] = {0};
    int state;
    if (code == 0 || code == 1) {
        state = JOB_COMPLETED;
        snprintf(text, sizeof text, "%s", jobstatus[code].job_status);
    } else if (code == STATUS_INTERRUPTED) {
        state = JOB_EXCEPTION;
        snprintf(text, sizeof text, "%s", INTERRUPTED_STATUS_TEXT);
    } else if (code >= 0xf1 && code <= 0xf4) {
        state = JOB_RUNNING;
        setFlashStatus(text, sizeof text - 1, code);
    } else {
        state = JOB_EXCEPTION;
        setFlashStatus(text, sizeof text - 1, code);
    }
    *nJobState = state;
    deliver(text, strJobStatus, nSizeOfJobStatus);
    return 0;
}

int GetFFDCStatus(char *ID, int *nJobState, char *strJobStatus, int nSizeOfJobStatus) noexcept
{
    if (!outputs_usable(ID, nJobState, strJobStatus, nSizeOfJobStatus))
        return 1;
    int32_t code = 0;
    if (!read_status(ID, ffdcstat_path, &code))
        return 1;
    const char *text;
    if (code == 0) {
        *nJobState = JOB_COMPLETED;
        text = "0x0|Process Completed";
    } else if (code == 1 || code == 2) {
        *nJobState = JOB_RUNNING;
        text = "0x1|Process Running";
    } else {
        *nJobState = JOB_EXCEPTION;
        text = "0x3|Process Ended With Error";
    }
    deliver(text, strJobStatus, nSizeOfJobStatus);
    return 0;
}

int FwUpdateStatusCleanup(char *ID) noexcept
{
    return remove_status_file(ID, flashstat_path);
}

int GetFFDCStatusCleanup(char *ID) noexcept
{
    return remove_status_file(ID, ffdcstat_path);
}
}
