// Activating flashed firmware, the questions asked before it, the teardown of a flash
// transaction, and the activation of every node of a complex with the wait for their restart.
#pragma once

#include "qbx/qbx_flash.h"
#include "util_nic_check.h"

// Cancels, closes and destroys the transaction in *handler (which becomes
// QBX_FLASH_NO_HANDLE when the destroy succeeds) and closes kcs_fd.
void flash_disconnect(unsigned int *handler);

// Waits for ready, then asks the manager to activate the transaction. 0 when accepted. The
// node mapping file is removed whatever the outcome, so the next job configures the in-band
// network again.
int _activate_firmware(unsigned int handler, char *fw_type);

// 1 when the manager says "yes" to "reset_required", 0 for any other answer, the query's
// negative result when it failed.
int firmware_reboot_needed(unsigned int handler);

// The restart time in seconds the manager gives ("reset_delay"), 360 when it gives none.
int firmware_reboot_delay(unsigned int handler, char *fw_type);

// Activates the transaction of every node of *tablep (handler[i] belongs to record i), then
// waits for the QBXs to go down and come back. 0, or a negative qbx_flash_results value.
int activate_firmwares(unsigned int *handler, char *fw_type, MappingTable *tablep);
