// Starting and reclaiming a push worker thread (shared by the FTP and SFTP pushes).
//
// A start sets the record's status to RUNNING, creates the worker and waits on the
// process-private semaphore until the worker posts it once. The worker stays joinable; the
// code that started it joins it (stop_ftp / stop_sftp), and a new start first joins a worker
// left over from an earlier push, so that no worker thread is ever left unreclaimed.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "ftp_target.h"

struct push_worker_slot {
    sem_t *started_event;
    pthread_t *worker;
    const char *timeout_message; // logged when the start signal never comes
    bool joinable;
};

// 0 when the worker runs and has signalled its start, -7 otherwise.
int start_push_worker(push_worker_slot &slot, void *(*fn)(void *), internal_ftp_target *target);

// Joins the worker if one is outstanding; always 0.
int join_push_worker(push_worker_slot &slot);
