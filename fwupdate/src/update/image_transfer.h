// Getting a firmware image onto the QBX: the image push (push/) into the transaction, then the
// watch over the flashing until it ends.
#pragma once

#include "qbx/qbx_flash.h"
#include "update/progress.h"
#include "update/update_status.h"

// The two entry points: `handler` is an open, ready transaction on kcs_fd, `local_file` the
// image (logical path), `ip` the node's QBX address. 0 when the image was sent and the
// flashing ended, else a negative qbx_flash_results value with the failure's job status code
// in *status. The running stage 0xf3 and the manager's progress within the upload and the
// flashing go to `progress`.
int ftp_file_to_bmc(unsigned int handler, char *local_file, const char *ip, char *fw_type,
                    int *status, progress_sink &progress);
int sftp_file_to_bmc(unsigned int handler, char *local_file, const char *ip, char *fw_type,
                     int *status, progress_sink &progress);

// The flashing watch, reachable for tests: reports the manager's flash progress (stage 0xf3)
// to `progress` as it sees it change.
int update_progress(unsigned int handler, progress_sink &progress = no_progress());
