// The jobs this job provider serves: registered by create_job_instance, read by the instance
// provider. One registry per loaded library, shared by both (the library is loaded once per
// process, whoever loads it first).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZYL_ConcreteJobInterface.h"
#include "job_progress_reader.h"
#include "job_standard.h"

namespace concretejob {

struct job_view {
    std::string instance_id;
    std::string job_type;
    int state = JOB_NEW;
    std::string status_text;
    unsigned percent = 0;
    job_times times;
};

// Registers a job; 0 with its InstanceID in id (size bytes), 1 when the record is unusable
// or the InstanceID does not fit.
int register_job(const ConcreteJob_entry *entry, char *id, int size);

// Serves again a job registered by a process that has ended, under its own InstanceID (its
// status kept in its files); later numbers are taken above its number. 0, also when the job
// is already served; 1 for an unusable record or InstanceID.
int restore_job(const ConcreteJob_entry *entry, const char *id);

// InstanceIDs of every registered job, in registration order.
std::vector<std::string> job_ids();

// Asks the job's library for its current state and returns the job as it stands now;
// nullopt for an unknown InstanceID. A failing status call keeps the last known state.
std::optional<job_view> refresh_job(const std::string &instance_id);

enum class remove_result { removed, unknown, running };

// Drops a job that is no longer running and calls its clean-up function.
remove_result remove_job(const std::string &instance_id);

// Forgets every job without calling their clean-up functions (their status files stay).
void forget_jobs();

// Progress implied by a state and status text, and within a running stage by the share the
// job's progress file gives for that same stage; never less than `previous`, never 100 before
// the job has completed.
unsigned progress_of(int state, const std::string &status_text, unsigned previous,
                     std::optional<stage_share> share = std::nullopt);

// Forgets every job without calling anything (tests).
void clear_jobs();

} // namespace concretejob
