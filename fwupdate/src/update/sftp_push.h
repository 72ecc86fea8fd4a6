// The SFTP push worker: writes one local file into a file on the QBX's SFTP server with
// libssh2, and the keyboard-interactive answer callback shared with the FFDC download.
//
// Same protocol as the FTP push (start_sftp, watch `status`, stop_sftp joins the worker),
// except that the start signal comes only after the TCP connection and the SSH handshake.
#pragma once

#include <libssh2.h>
#include <pthread.h>
#include <semaphore.h>

#include "update/ftp_target.h"

extern sem_t sftp_started_event;
extern pthread_t internal_sftp_pid;

// The answer kbd_callback gives to password prompts. Whoever logs in with kbd_callback fills
// it right before the login; it is a credential and never logged.
extern char passwd[40];

int start_sftp(internal_ftp_target *target);
void *send_sftp(void *target);
void signal_sftp_started();
int stop_sftp();

// Answers each prompt that contains "password" in any letter case with a copy of `passwd`;
// other prompts stay empty.
void kbd_callback(const char *name, int name_len, const char *instruction, int instruction_len,
                  int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                  LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
