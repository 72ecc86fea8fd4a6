// The work the dispatcher hands jobs to: the update job runner and the FFDC collection.
//
// The dispatcher takes the one job slot (job_slot::take) before a run starts and gives it
// back when the run has ended, on the job thread or on the broker's thread, so the entry
// points below always run with fup_thread_num positive. An entry point that counts itself in
// fup_thread_num as well (raised at its start, lowered at its end) changes nothing.
// An entry point that is null is not part of this build: an asynchronous request then fails
// as a job whose thread could not be started, a synchronous one as a failed run.
#pragma once

#include "update/update_request.h"

struct job_engine {
    // One installation: 0, or a negative update result code; is_thread 1 on a job thread
    // (status codes then go to the job's flashstat file).
    int (*execute_update)(fw_update_thread_arg *args, int is_thread);
    // One FFDC collection: 0 on success, non-zero on failure.
    int (*collect_ffdc)();
};

// The engine in use.
const job_engine &current_job_engine();

// Replaces the engine (tests); nullptr restores the built-in one. Returns the previous one
// (nullptr for the built-in).
const job_engine *install_job_engine(const job_engine *engine);
