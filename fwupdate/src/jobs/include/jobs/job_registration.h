// Registering a job with the job provider, which from then on serves the job's
// "ZYL_ConcreteJob" object and reads its state back through our exported status functions.
#pragma once

#include "ZYL_ConcreteJobInterface.h"

inline constexpr const char JOB_PROVIDER_LIBRARY[] = "/usr/lib/cim/libconcretejob.so";
inline constexpr const char JOB_PROVIDER_FUNCTION[] = "create_job_instance";
inline constexpr const char JOB_RESTORE_FUNCTION[] = "restore_job_instance";
inline constexpr const char PROVIDER_LIBRARY[] = "/usr/lib/cim/libfwupdate.so";

enum class job_kind { installation, ffdc };

// The registration record of a kind of job, zeroed and then filled.
void fill_job_entry(job_kind kind, ConcreteJob_entry *entry);

// Loads the job provider's library (for this call only) and registers a job of `kind`.
// true with the zero-terminated InstanceID in instance_id (CONCRETEJOB_INSTANCEID_SIZE bytes,
// zeroed first) and its job number in *job_number; false when no job was made, including an
// InstanceID that holds no '-'. Nothing is logged.
bool register_job(job_kind kind, char *instance_id, int *job_number);

// Serves again, in the job provider this process loads, a job of `kind` and number `job`
// registered by a process that has ended. True when the job provider serves it.
bool restore_registration(job_kind kind, int job);
