#include "core/job_runner.h"

#include "active_lock.h"
#include "core/update_versions.h"
#include "jobs/job_progress.h"
#include "jobs/status_store.h"
#include "debug_log.h"
#include "update/update_driver.h"
#include "util_nic_check.h"

namespace {

// Holds the payload's active lock for the scope once taken.
class payload_lock {
public:
    explicit payload_lock(const char *path)
        : path_(path), held_(get_active_lock(path, UPDATE_LOCK_ID) == 0)
    {}
    ~payload_lock()
    {
        if (held_)
            release_active_lock(path_, UPDATE_LOCK_ID);
    }
    payload_lock(const payload_lock &) = delete;
    payload_lock &operator=(const payload_lock &) = delete;
    bool held() const { return held_; }

private:
    const char *path_;
    bool held_;
};

} // namespace

int execute_update(fw_update_thread_arg *args, int is_thread)
{
    fw_log_text(FW_DEBUG, "Fwupdate :  execute_update enter");
    // The run is counted in fup_thread_num by the dispatcher's admission, which holds the one
    // job slot until this returns; counting again here would show two runs for one.

    // Only a job has a status file to report to.
    status_file_progress job_status(args->jobid);
    progress_sink &progress = is_thread == 1 ? job_status : no_progress();

    payload_lock lock(args->path);
    if (!lock.held()) {
        progress.stage(STATUS_NO_LOCK);
        fw_log_text(FW_ERROR, "Fwupdate :  execute_update, can not get active lock. ");
        return -1;
    }
    if (cfgnetwork(0) != 0) {
        progress.stage(STATUS_NO_NETWORK);
        fw_log_text(FW_ERROR, "Fwupdate :  cfgnetwork fail.");
        return -1;
    }
    if (GetNetTable(&table) != 0) {
        progress.stage(STATUS_NO_NETWORK);
        fw_log_text(FW_ERROR, "Fwupdate :  GetNetTable fail.");
        return -1;
    }
    // The versions before and after: shown on the job, never a reason to fail it. The job
    // ends only once the version after it is written, so whoever sees the end sees both.
    const std::vector<std::string> devices = update_devices(table);
    const std::vector<std::string> before = read_versions(devices, "before");
    if (is_thread == 1)
        util_write_job_version(args->jobid, versions_before_text(before).c_str());
    held_end_progress held(progress);
    const int rc = update_firmware(nullptr, 0, args, nullptr, is_thread, held);
    const std::vector<std::string> after = read_versions(devices, "after");
    const std::string text = versions_text(before, after, rc == 0);
    fw_log(FW_DEBUG, "Fwupdate : %s", text.c_str());
    if (is_thread == 1)
        util_write_job_version(args->jobid, text.c_str());
    held.release();
    return rc;
}
