#include "jobs/job_launcher.h"

#include <cerrno>
#include <memory>
#include <new>
#include <pthread.h>

#include "debug_log.h"
#include "jobs/status_store.h"

namespace {

constexpr int FFDC_RUNNING = 1;
constexpr int FFDC_NOT_STARTED = 3;

// What a job thread owns: its request, the slot, its work.
struct job_thread {
    fw_update_thread_arg request;
    job_slot slot;
    job_work work;
};

void *run_job_thread(void *arg)
{
    std::unique_ptr<job_thread> t(static_cast<job_thread *>(arg));
    t->work(t->request);
    return nullptr; // the request goes, then the slot
}

bool write_status(job_kind kind, int job, int update_code, int ffdc_code)
{
    if (kind == job_kind::installation)
        return util_write_update_status(job, update_code) == 0;
    return util_write_getFFDC_status(job, ffdc_code) == 0;
}

// A job number may have been used by an earlier run of the job provider: the new job starts
// its progress afresh, so that an old job's figure is never read as this one's.
void start_progress(job_kind kind, int job)
{
    if (kind == job_kind::installation)
        util_write_job_progress(job, STATUS_INITIALIZATION, 0);
}

} // namespace

job_launch launch_job(job_kind kind, const fw_update_thread_arg &request, job_slot slot,
                      job_work work)
{
    job_launch l;
    // A job that cannot record its status could never be followed: it is not started, and
    // not even registered when the status directory is unusable from the outset.
    if (status_directory_state() != status_dir_state::usable) {
        fw_log_text(FW_ERROR, "Fwupdate : /tmp/sfcb is not usable, job not started");
        l.result = job_launch::outcome::status_not_kept;
        return l;
    }
    if (!register_job(kind, l.instance_id, &l.job))
        return l;
    if (!write_status(kind, l.job, STATUS_INITIALIZATION, FFDC_RUNNING)) {
        fw_log(FW_ERROR, "Fwupdate : status of job %d not written, job not started", l.job);
        l.result = job_launch::outcome::status_not_kept;
        return l;
    }
    start_progress(kind, l.job);

    // The thread's own copy: the caller's record ends with the call.
    std::unique_ptr<job_thread> t(new (std::nothrow) job_thread{request, std::move(slot), work});
    pthread_t tid;
    l.error = ENOMEM;
    if (t != nullptr) {
        t->request.jobid = l.job;
        l.error = work == nullptr ? ENOSYS : pthread_create(&tid, nullptr, run_job_thread, t.get());
    }
    if (l.error != 0) {
        write_status(kind, l.job, STATUS_THREAD_FAILED, FFDC_NOT_STARTED);
        l.result = job_launch::outcome::not_started;
        return l; // t gives the slot back
    }
    (void)t.release(); // the thread owns it now
    pthread_detach(tid);
    l.result = job_launch::outcome::started;
    return l;
}
