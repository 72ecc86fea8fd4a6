// Waiting on a job object: poll it through the host and show its progress (cli_follow.h: a
// bar on a terminal, plain lines otherwise) until it ends, vanishes, or the wait limit is
// reached.
#pragma once

#include "cli_follow.h"
#include "cli_format.h"

#include <cimhost/host.h>

#include <sys/types.h>

#include <ostream>
#include <vector>

namespace cimhost::cli {

struct WaitSettings {
    double poll_seconds = 1.0;         // real time between two polls
    double limit_seconds = 3600.0;     // hard upper bound of the whole wait
    bool terminal = answer_terminal(); // a progress bar rather than plain lines
};

// Returns one of the Exit codes: exit_ok (completed), exit_job_failed (terminated, killed,
// exception), exit_job_vanished, exit_wait_limit, exit_cim_error (polling failed).
int wait_for_job(Host &host, const Printer &printer, const ObjectPath &job,
                 const WaitSettings &settings, std::ostream &out, std::ostream &err);

// Threads alive now that are neither in `known` nor in `also_known` (ids as from
// cimhost::thread_ids()): those started since `known` was taken, whatever ended meanwhile.
// -1 when the threads cannot be listed.
int threads_started_since(const std::vector<pid_t> &known,
                          const std::vector<pid_t> &also_known = {});

// After a job has ended, its provider's thread may still be tidying up (releasing locks and
// its count); ending the process then would cut that short. Waits, at most `limit_seconds`,
// until no thread started since `before` (a cimhost::thread_ids()) is left. False when the
// limit was reached.
bool wait_for_threads(const std::vector<pid_t> &before, double limit_seconds);

// Before the tool ends: waits, at most `limit_seconds`, until no job of this process's
// providers runs any more, saying once on `err` what it waits for (ending the process would
// end the job's thread mid-way). 0, or how many jobs still ran at the limit.
int wait_for_own_jobs(Host &host, double limit_seconds, std::ostream &err);

} // namespace cimhost::cli
