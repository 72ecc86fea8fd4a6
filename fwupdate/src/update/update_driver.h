// One firmware update from start to end: payload type, controller identity, a flash
// transaction per node with retries (alternating SFTP and FTP where the QBX allows both), the
// image push, activation and the wait for the QBX's restart, and the job's status codes.
#pragma once

#include "core/update_request.h"
#include "multinode.h"

// nodes_info, is_multinode and ip are not used: the nodes come from the module's mapping
// `table`, which the caller has just refreshed. 0, or the failing step's negative result.
// With is_thread 1 the status codes go to the job's status file and a successful run deletes
// the payload.
int update_firmware(multinode_info *nodes_info, int is_multinode, fw_update_thread_arg *args,
                    char *ip, int is_thread);
