// The FTP push worker: uploads one local file to the QBX's FTP server with libcurl.
//
// Calling order: fill the record; start_ftp; watch `status`; to abandon the push set
// `status` to STOPPED; in every case call stop_ftp once the push is over, which joins the
// worker. One FTP push runs at a time in the process.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "ftp_target.h"

extern sem_t ftp_started_event;
extern pthread_t internal_ftp_pid;

// 0 when the worker was started and has posted its start signal, -7 otherwise. Returns while
// the upload is still going on.
int start_ftp(internal_ftp_target *target);

// The worker's thread function; the result is always null.
void *send_ftp(void *target);

// Posts the start signal; called only by the worker.
void signal_ftp_started();

// Waits until the worker has ended; 0.
int stop_ftp();
