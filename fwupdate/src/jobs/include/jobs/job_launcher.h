// Starting a job: registration with the job provider, the job's first status, and a detached
// thread that runs the job's work with its own copy of the request and holds the job slot until
// the work is done. Used by InstallFromURI and GetFFDC.
#pragma once

#include "ZYL_ConcreteJobInterface.h"
#include "jobs/job_registration.h"
#include "jobs/job_slot.h"
#include "update/update_request.h"

// The work of a job thread, on the thread's own copy of the request (jobid filled in).
using job_work = void (*)(fw_update_thread_arg &request);

struct job_launch {
    enum class outcome {
        started,         // registered, first status written, thread running
        not_registered,  // no job was made
        not_started,     // registered, but the thread did not start; its status says so
        status_not_kept, // the job's status cannot be recorded: nothing runs
    };
    outcome result = outcome::not_registered;
    char instance_id[CONCRETEJOB_INSTANCEID_SIZE] = {};
    int job = 0;
    int error = 0; // why the thread did not start (an errno value)
};

// Registers a job of `kind`, writes its running status (installation 0xf1, FFDC 1) and starts
// `work` on a detached thread that takes over `slot`. When the status directory is unusable
// nothing is registered, and when the first status cannot be written nothing runs
// (status_not_kept). When the thread cannot start (`work` is
// null when this build has no such work) the status reads as not started (4, or FFDC 3). The
// slot is given back on every path but a started thread, which gives it back when `work`
// returns.
job_launch launch_job(job_kind kind, const fw_update_thread_arg &request, job_slot slot,
                      job_work work);
