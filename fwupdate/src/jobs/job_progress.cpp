#include "jobs/job_progress.h"

#include "jobs/status_store.h"

void status_file_progress::report(update_status stage, int)
{
    util_write_update_status(jobid_, stage);
}
