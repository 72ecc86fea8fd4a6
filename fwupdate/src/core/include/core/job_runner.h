// The update job runner: one installation from the accepted request to the end of the update.
#pragma once

#include "update/update_request.h"

// The lock identity of the runner.
inline constexpr const char UPDATE_LOCK_ID[] = "xfer_fw";

// Counts the run, takes the active lock on the payload, brings up the in-band network and
// reloads the mapping table, runs the update driver and releases what it took. The driver's
// result, or -1 when the run did not get that far. is_thread 1 writes status codes for
// args->jobid.
int execute_update(fw_update_thread_arg *args, int is_thread);
