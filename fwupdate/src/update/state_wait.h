// Waiting until a flash transaction reaches a wanted state.
#pragma once

#include "qbx/qbx_flash.h"

// Polls the transaction once a second, at most `milli_seconds` times (the budget counts
// polls, not milliseconds). 0 when `preferred_state` was seen (waiting for `updating` is also
// satisfied by `update_completed`), -4 when the manager reported `error`, otherwise the result
// of the latest status query (-2 when it failed, 0 when the controller answered but the state
// was missed). A transaction parked in a completed state is opened again once for `fw_type`
// when waiting for `ready`.
int wait_for_state(unsigned int handler, qbx_flash_states preferred_state,
                   unsigned int milli_seconds, char *fw_type);
