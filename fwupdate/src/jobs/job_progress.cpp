#include "jobs/job_progress.h"

#include "jobs/status_store.h"

bool is_running_stage(int code)
{
    return code >= STATUS_INITIALIZATION && code <= STATUS_REBOOTING;
}

void status_file_progress::report(update_status stage, int percent)
{
    const bool known = percent != unknown_percent;
    if (!known || stage != written_stage_) {
        // The status file first: a reader that finds the progress file a step behind sees a
        // stage that does not match it and ignores the percent.
        util_write_update_status(jobid_, stage);
        written_stage_ = stage;
        written_percent_ = -1;
    }
    if (!is_running_stage(stage))
        return;
    const int share = known ? percent : 0;
    if (share == written_percent_)
        return;
    if (util_write_job_progress(jobid_, stage, share) == 0)
        written_percent_ = share;
}
