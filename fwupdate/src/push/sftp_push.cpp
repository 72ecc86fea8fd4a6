#include "sftp_push.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh2_sftp.h>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "push/image_source.h"
#include "push_worker.h"
#include "ssh/host_keys.h"
#include "ssh/login.h"
#include "ssh/session.h"
#include "push_window.h"

sem_t sftp_started_event;
pthread_t internal_sftp_pid;

namespace {

// Bytes kept on their way to the server (as many as OpenSSH's own client keeps: 64 requests
// of 32 KiB), and the most read from the image at a time.
constexpr size_t in_flight = 2 << 20;
constexpr size_t read_block = 0x19000; // 102,400 bytes
constexpr size_t remote_name_size = 100;
constexpr long new_file_mode = 0x1A4; // 0644
push_worker_slot sftp_slot{&sftp_started_event, &internal_sftp_pid,
                           "Fwupdate : pthread_create sftp timeout ", false};

// The login, with the push's own texts for a refusal.
bool log_in(ssh_session &session, internal_ftp_target *t)
{
    switch (ssh_log_in(session, t->user, t->pass)) {
    case ssh_login_result::ok: return true;
    case ssh_login_result::password_refused:
        fw_log(FW_ERROR, "Authentication by password failed.\n");
        break;
    case ssh_login_result::keyboard_refused:
        fw_log(FW_ERROR, "tAuthentication by keyboard-interactive failed!\n");
        break;
    case ssh_login_result::no_method:
        fw_log(FW_ERROR, "No supported authentication methods found!\n");
        break;
    }
    t->status = FAILED;
    return false;
}

// Everything after the handshake; the session's owner disconnects and frees it afterwards.
void push_over_session(ssh_session &session, image_source &in, internal_ftp_target *t)
{
    print_sha1_fingerprint(session.get(), stdout);
    if (check_qbx_host_key(session, t->host, atoi(t->port)) != 0) {
        t->status = FAILED;
        return;
    }
    if (!log_in(session, t))
        return;

    if (session.open_sftp() == nullptr) {
        fw_log(FW_ERROR, "sftp:  send sftp  sftp_session is NULL ");
        t->status = FAILED;
        return;
    }
    char remote[remote_name_size];
    int len = snprintf(remote, sizeof remote, "/%s/%s", t->remote_path, t->remote_file);
    LIBSSH2_SFTP_HANDLE *handle = nullptr;
    // A name that does not fit is refused rather than cut into another name.
    if (len > 0 && static_cast<size_t>(len) < sizeof remote)
        handle = session.open_file(remote, static_cast<unsigned>(len),
                                   LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                   new_file_mode);
    if (handle == nullptr) {
        t->status = FAILED;
        fw_log(FW_ERROR, "Unable to open file with SFTP\n");
        return; // the owner shuts the SFTP subsystem down before it disconnects
    }
    fw_log(FW_DEBUG, "libssh2_sftp_open() is done, now send data!\n");
    bool complete = push_through_window(
        in, [handle](const char *p, size_t n) { return libssh2_sftp_write(handle, p, n); },
        in_flight, read_block);
    // The file is whole on the server only once its close is confirmed: report the outcome
    // after that. After a failure on the link the session is dead and closes at once.
    complete = session.close_sftp() && complete;
    t->status = complete ? SUCCESS : FAILED;
    fw_log(FW_DEBUG, "libssh2: Normal Shutdown, Thank you for playing");
}

} // namespace

void signal_sftp_started()
{
    sem_post(&sftp_started_event);
}

int start_sftp(internal_ftp_target *target)
{
    return start_push_worker(sftp_slot, send_sftp, target);
}

int stop_sftp()
{
    return join_push_worker(sftp_slot);
}

void *send_sftp(void *arg)
{
    auto *t = static_cast<internal_ftp_target *>(arg);
    fw_log(FW_DEBUG, "send sftp enter  %s,%s,%s,%s,%s,%s  ", t->host, t->port, t->local_file,
           t->local_file, t->remote_path, t->remote_file);

    // A file that is not there, and one that is there but cannot be opened as the image
    // announced, are told apart in the log.
    struct stat st;
    if (stat(fw::host_path(t->local_file).c_str(), &st) != 0) {
        t->status = FAILED;
        signal_sftp_started();
        fw_log(FW_ERROR, "sftp: send sftp local file error");
        return nullptr;
    }
    // Declared in the order of making, so that leaving releases them in reverse.
    ssh_library library;
    if (!library.ok()) {
        signal_sftp_started();
        t->status = FAILED;
        fw_log(FW_ERROR, "sftp: send sftp  libssh2_init error");
        return nullptr;
    }
    image_source in;
    if (!in.open(t->local_file, t->announced)) {
        t->status = FAILED;
        signal_sftp_started();
        fw_log(FW_ERROR, "sftp: send sftp open file error");
        return nullptr;
    }
    fw::unique_fd sock = connect_within_call_limit(t->host, t->port);
    if (!sock.valid()) {
        fw_log(FW_ERROR, "failed to connect!\n");
        t->status = FAILED;
        signal_sftp_started();
        return nullptr;
    }
    ssh_session session(library);
    if (!session.ok()) {
        t->status = FAILED;
        fw_log(FW_ERROR, "failed to libssh2_session_init!\n");
        signal_sftp_started();
        return nullptr;
    }
    if (!session.handshake(std::move(sock))) {
        fw_log(FW_DEBUG, "Failure establishing SSH session");
        t->status = FAILED;
        signal_sftp_started();
        return nullptr;
    }
    signal_sftp_started();
    push_over_session(session, in, t);
    return nullptr;
}
