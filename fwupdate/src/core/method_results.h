// What the installation service's job methods (InstallFromURI, GetFFDC) answer: their return
// values, a refusal, and the Job out-argument of a started job.
#pragma once

#include <cstdint>

#include "cmpidt.h"
#include "cmpift.h"

// The return values of the DSP1025 installation methods that these methods give.
inline constexpr uint32_t RV_COMPLETED = 0;
inline constexpr uint32_t RV_REFUSED = 1;
inline constexpr uint32_t RV_FAILED = 4;
inline constexpr uint32_t RV_INVALID = 5;
inline constexpr uint32_t RV_JOB_STARTED = 4096;

// Answers `rv` and gives the status (rc, message) the method ends with; logs nothing.
CMPIStatus refuse(const CMPIResult *rslt, CMPIrc rc, const char *message, uint32_t rv);

// Adds the reference of job `instance_id` as the "Job" out-argument, when there is an out
// list and the reference can be made.
void add_job_argument(CMPIArgs *out, const CMPIObjectPath *ref, const char *instance_id);
