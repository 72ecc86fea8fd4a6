// Pushing a firmware image onto the QBX: the push parameters from the flash manager, the upload
// announcement, the push worker of the transport on its own thread while the manager's upload
// state is followed, until the manager has the whole image.
#pragma once

enum class push_transport { ftp, sftp };

// Why a push failed.
enum class push_failure {
    none,
    parameters, // the manager gave no usable push parameters
    local_file, // the image cannot be announced, or its worker not started
    transfer,   // the upload did not end well
};

// Where a running push reports the share of the image the manager has received.
class upload_progress {
public:
    virtual ~upload_progress() = default;
    // The manager reports `percent` (0..100) of the upload done.
    virtual void uploaded(int percent) = 0;
};

// A report that keeps nothing.
upload_progress &no_upload_progress();

// `handler` is an open, ready transaction on kcs_fd, `local_file` the image (logical path),
// `ip` the node's QBX address. 0 when the manager has the image and the worker has ended, else
// a negative qbx_flash_results value with the reason in *failure. The password the manager
// gave never outlives the call.
int push_image(push_transport how, unsigned int handler, const char *local_file, const char *ip,
               push_failure *failure, upload_progress &progress);
