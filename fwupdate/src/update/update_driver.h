// One firmware update from start to end: payload type, controller identity, a flash
// transaction per node with retries (alternating SFTP and FTP where the QBX allows both), the
// image push, activation and the wait for the QBX's restart, and the job's status codes.
#pragma once

#include "core/update_request.h"
#include "multinode.h"

// Job status codes the driver writes (with is_thread 1 only).
inline constexpr int STATUS_INITIALIZATION = 0xf1;
inline constexpr int STATUS_PUSHING = 0xf2;
inline constexpr int STATUS_REBOOTING = 0xf4;
inline constexpr int STATUS_DONE = 0x00;
inline constexpr int STATUS_DONE_SYSTEM_RESTART = 0x01;
inline constexpr int STATUS_DEVICE = 0x07;
inline constexpr int STATUS_NO_FW_TYPE = 0x09;
inline constexpr int STATUS_CREATE = 0x12;
inline constexpr int STATUS_OPEN = 0x13;
inline constexpr int STATUS_SECURE_MODE = 0x14;
inline constexpr int STATUS_ACTIVATION = 0x40;

// nodes_info, is_multinode and ip are not used: the nodes come from the module's mapping
// `table`, which the caller has just refreshed. 0, or the failing step's negative result.
// With is_thread 1 the status codes go to the job's status file and a successful run deletes
// the payload.
int update_firmware(multinode_info *nodes_info, int is_multinode, fw_update_thread_arg *args,
                    char *ip, int is_thread);
