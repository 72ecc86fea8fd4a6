// The stages of an image push, reachable for tests.
#pragma once

#include "ftp_target.h"
#include "push/image_push.h"

// Until the manager is ready to receive (uploading). 0, or a negative qbx_flash_results value.
int prepare_for_ftp(unsigned int handler);

// Follows the upload while the worker sends and tells the manager once when it is over; the
// manager's upload progress goes to `progress` as it changes.
int ftp_progress(unsigned int handler, internal_ftp_target *target,
                 upload_progress &progress = no_upload_progress());
