// Getting a firmware image onto the QBX: the push parameters from the flash manager, the
// upload announcement, the push worker (FTP or SFTP) on its own thread while the manager's
// upload state is followed, and the watch over the flashing until it ends.
#pragma once

#include "qbx/qbx_flash.h"
#include "push/ftp_target.h"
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

// Fills the push parameters from "update_filename" and "upload_creds" (path becomes
// "upload"); each output is a buffer of the push record's width and keeps its value when
// the QBX gives none. A value that does not fit its field is not taken. 0 or more on success,
// the failing query's negative result otherwise.
int get_ftp_parameter(unsigned int handler, char *path, char *filename, char *username,
                      char *password, char *port);

// The two items' values as get_ftp_parameter reads them, each a function of its own: the last
// component of an "update_filename" value into filename (left as it was when the value holds
// no '/'); user name, password and port of an "upload_creds" value, colon-separated (a field
// the value does not give keeps its value; a fourth and further fields are ignored). Outputs
// are buffers of the push record's widths; a value that does not fit is not taken.
void parse_update_filename(const char *value, char *filename);
void parse_upload_creds(const char *value, char *username, char *password, char *port);

// The stages of a transfer, reachable for tests. The two watches report the manager's upload
// progress (stage 0xf2) and flash progress (0xf3) to `progress` as they see it change.
int prepare_for_ftp(unsigned int handler);
int ftp_progress(unsigned int handler, internal_ftp_target *target,
                 progress_sink &progress = no_progress());
int update_progress(unsigned int handler, progress_sink &progress = no_progress());
