// One image push, shared by the image transfer and its push workers (FTP or SFTP).
//
// The caller fills every text field before the worker starts; from then on the worker only
// reads them, and `status` is the one value both sides write. Each text field holds a
// terminated string, so a field takes at most its width less one character.
#pragma once

#include <atomic>

#include "push/image_identity.h"
#include "qbx/push_parameters.h"

enum internal_ftp_status : int {
    FAILED = 0,
    SUCCESS = 1,
    RUNNING = 2,
    STOPPED = 3,
};

struct internal_ftp_target {
    char local_file[100];
    char remote_path[qbx_push::remote_path_size];
    char remote_file[qbx_push::remote_file_size];
    char host[40];
    char user[qbx_push::user_size];
    // A credential: never logged, printed or put into an error text.
    char pass[qbx_push::password_size];
    char port[qbx_push::port_size];
    std::atomic<internal_ftp_status> status;
    // The image whose size was announced to the QBX; the worker pushes exactly that.
    image_identity announced;
};

// Value-initialise (`internal_ftp_target t{};`) to get the zero-filled record.
static_assert(sizeof(std::atomic<internal_ftp_status>) == sizeof(int),
              "status is one 32-bit value");
