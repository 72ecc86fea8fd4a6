// The SFTP push worker: writes one local file into a file on the QBX's SFTP server with
// libssh2 (session, host-key check and keyboard-interactive answers from ssh/).
//
// Same protocol as the FTP push (start_sftp, watch `status`, stop_sftp joins the worker),
// except that the start signal comes only after the TCP connection and the SSH handshake.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "ftp_target.h"

extern sem_t sftp_started_event;
extern pthread_t internal_sftp_pid;

int start_sftp(internal_ftp_target *target);
void *send_sftp(void *target);
void signal_sftp_started();
int stop_sftp();
