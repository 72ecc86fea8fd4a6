// Module state of the provider core, one copy per loaded library, shared by every MI and
// thread.
#pragma once

#include <atomic>

#include "cmpidt.h"
#include "cmpift.h"

// The broker handed to the most recent factory call. Every broker service the provider uses
// (strings, object paths, instances, arrays, enumerations of other providers) goes through it.
extern const CMPIBroker *_broker;

// Number of update and FFDC runs in progress (0 or 1: there is one job slot). While positive,
// new installations and FFDC collections are refused and the instance MI asks not to be
// unloaded.
extern std::atomic<int> fup_thread_num;

// Takes the one job slot (fup_thread_num 0 -> 1) in one atomic step, so that of two requests
// arriving together exactly one proceeds. False when a run is already in progress.
bool take_job_slot() noexcept;

// Gives the slot back (fup_thread_num 1 -> 0).
void release_job_slot() noexcept;
