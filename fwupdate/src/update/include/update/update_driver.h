// One firmware update from start to end: payload type, controller identity, a flash
// transaction per node with retries (alternating SFTP and FTP where the QBX allows both), the
// image push, activation and the wait for the QBX's restart, and the job's status codes.
#pragma once

#include "multinode.h"
#include "update/progress.h"
#include "update/update_request.h"

// Set to 1 at start-up when the host's partition does not span the whole multi-node complex
// (such a partition is flashed but never activated); never reset.
extern int partitionNotEQcomplex;

// nodes_info, is_multinode and ip are not used: the nodes come from the module's mapping
// `table`, which the caller has just refreshed. 0, or the failing step's negative result.
// Every stage and the final code go to `progress`. is_thread 1 (a job's run) also deletes the
// payload after a successful run and asks the QBX whether its FPGA needs a system restart.
int update_firmware(multinode_info *nodes_info, int is_multinode, fw_update_thread_arg *args,
                    char *ip, int is_thread, progress_sink &progress);
