// One SFTP download of the FFDC archive from a QBXv2's server.
#include "ffdc/sftp_download.h"
#include "sftp_listing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string.h>
#include <string>
#include <unistd.h>

#include <libssh2_sftp.h>

#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"
#include "write_all.h"
#include "ssh/host_keys.h"
#include "ssh/login.h"
#include "ssh/session.h"

namespace {

constexpr size_t listing_buffer_size = 512;
constexpr mode_t archive_mode = 0600;
// More than the 1,024 bytes a read could take: libssh2 keeps up to four times the buffer in
// read requests on the wire, so the link, not the round trip, sets the speed. The archive is
// streamed to disk through this one buffer whatever its size.
constexpr size_t read_block = 1024 * 1024;

constexpr int STATUS_SUCCESS = 0;
constexpr int STATUS_NO_LOCAL_FILE = -2;
constexpr int STATUS_NO_REMOTE_FILE = -3;
constexpr int STATUS_NO_CONNECTION = -4;
constexpr int STATUS_NO_LIBRARY = -5;
constexpr int STATUS_NO_SESSION = -6;
constexpr int STATUS_NO_LOGIN = -7;
constexpr int STATUS_TRANSFER_FAILED = -8;
constexpr int STATUS_UNFINISHED = -1;

void set_outcome(sftp_date_struct *d, int status, const char *message)
{
    d->status = status;
    snprintf(d->message, sizeof d->message, "%s", message);
}

void to_stderr(const char *text)
{
    fputs(text, stderr);
}

// A time-out or a broken connection: nothing more will come over the session, so its owner
// must not wait for graceful closes.
bool link_lost(int libssh2_error)
{
    switch (libssh2_error) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_BAD_SOCKET: return true;
    default: return false;
    }
}

void note_failure(ssh_session &session, int libssh2_error)
{
    if (link_lost(libssh2_error))
        session.mark_dead();
}

void note_failure(ssh_session &session)
{
    note_failure(session, libssh2_session_last_errno(session.get()));
}

// The login; false with the outcome set.
bool log_in(ssh_session &session, sftp_date_struct *d)
{
    switch (ssh_log_in(session, d->userid, d->passwd)) {
    case ssh_login_result::ok: return true;
    case ssh_login_result::password_refused:
        fputs("Authentication by password failed.\n", stdout);
        fflush(stdout);
        fw_log_text(FW_ERROR, "SFTP: Authentication by password failed.");
        set_outcome(d, STATUS_NO_LOGIN, "Authentication by password failed.");
        return false;
    case ssh_login_result::keyboard_refused:
        fw_log_text(FW_ERROR, "\tAuthentication by keyboard-interactive failed!\n");
        set_outcome(d, STATUS_NO_LOGIN, "\tAuthentication failed!\n");
        return false;
    case ssh_login_result::no_method: break;
    }
    fw_log_text(FW_ERROR, "No supported authentication methods found!\n");
    set_outcome(d, STATUS_NO_LOGIN,
                "Do not support the sftp authentication methods found! Only support password  \n");
    return false;
}

// Lists the server's FFDC directory and appends the archive's name to both paths; false when
// the directory cannot be read or holds no acceptable archive.
bool find_archive(ssh_session &session, sftp_date_struct *d)
{
    to_stderr("libssh2_sftp_open()!\n");
    libssh2_session_set_blocking(session.get(), 1);
    to_stderr("libssh2_sftp_opendir()!\n");
    LIBSSH2_SFTP_HANDLE *dir =
        session.open_dir(d->remote_file_path, static_cast<unsigned>(strlen(d->remote_file_path)));
    if (dir == nullptr) {
        note_failure(session);
        fw_log_text(FW_ERROR, "libssh2:Unable to open dir with SFTP\n");
        return false;
    }
    char name[listing_buffer_size];
    char entry[listing_buffer_size];
    LIBSSH2_SFTP_ATTRIBUTES attrs;
    const int len = first_archive_entry(
        [&](char *buf, size_t cap) {
            return libssh2_sftp_readdir_ex(dir, buf, cap, entry, sizeof entry, &attrs);
        },
        name, sizeof name);
    if (len < 0)
        note_failure(session, len);
    const bool found = len > 0;
    if (found) {
        // The listing line names the file's owner, who may be the login's user: only the
        // name is logged.
        fw_log(FW_DEBUG, "file name is %s", name);
        fw_log(FW_DEBUG, "file name is %s", name);
    }
    session.close_file();
    if (!found)
        return false;
    if (!take_archive_name(name, static_cast<size_t>(len), d)) {
        fw_log(FW_ERROR, "SFTP: archive name %s refused, it is not one file of the directory",
               name);
        return false;
    }
    fw_log(FW_DEBUG, "full file name is %s", d->remote_file_path);
    return true;
}

// Copies the remote archive into the local file; false with the outcome set.
bool copy_archive(ssh_session &session, LIBSSH2_SFTP_HANDLE *remote, int local, sftp_date_struct *d)
{
    std::unique_ptr<char[]> block(new (std::nothrow) char[read_block]);
    if (block == nullptr) {
        set_outcome(d, STATUS_TRANSFER_FAILED, "No memory for the transfer.");
        return false;
    }
    to_stderr("libssh2_sftp_open() is done, now receive data!\n");
    for (;;) {
        to_stderr("libssh2_sftp_read()!\n");
        ssize_t n = libssh2_sftp_read(remote, block.get(), read_block);
        if (n == 0)
            return true;
        if (n < 0) {
            // A failed read is not the end of the file.
            note_failure(session, static_cast<int>(n));
            fw_log(FW_ERROR, "SFTP: read of the archive failed (%d)", static_cast<int>(n));
            set_outcome(d, STATUS_TRANSFER_FAILED, "Unable to read file with SFTP.");
            return false;
        }
        if (!fw::write_all(local, block.get(), static_cast<size_t>(n))) {
            fw_log_text(FW_ERROR, "SFTP: Unable to init SFTP session.");
            set_outcome(d, STATUS_NO_LOCAL_FILE, "Unable to init SFTP session.");
            return false;
        }
    }
}

// Everything after the handshake; 0 or -1. The session's owner disconnects afterwards.
int download_over_session(ssh_session &session, sftp_date_struct *d)
{
    print_sha1_fingerprint(session.get(), stderr);
    // No credential goes to a host whose key changed.
    if (check_qbx_host_key(session, d->hostname, atoi(d->port)) != 0) {
        set_outcome(d, STATUS_NO_LOGIN, "Host key of the SFTP server not trusted.");
        return -1;
    }
    if (!log_in(session, d))
        return -1;

    to_stderr("libssh2_sftp_init()!\n");
    if (session.open_sftp() == nullptr) {
        note_failure(session);
        to_stderr("Unable to init SFTP session\n");
        set_outcome(d, STATUS_NO_SESSION, "Unable to init SFTP session.");
        fw_log_text(FW_ERROR, "SFTP: Unable to init SFTP session.");
        return -1;
    }
    if (!find_archive(session, d))
        return -1;

    LIBSSH2_SFTP_HANDLE *remote =
        session.open_file(d->remote_file_path, static_cast<unsigned>(strlen(d->remote_file_path)),
                          LIBSSH2_FXF_READ, 0);
    if (remote == nullptr) {
        note_failure(session);
        fprintf(stderr, "Unable to open file with SFTP: %ld\n",
                static_cast<long>(libssh2_sftp_last_error(session.open_sftp())));
        set_outcome(d, STATUS_NO_REMOTE_FILE, "Unable to open file with SFTP.");
        fw_log_text(FW_ERROR, "SFTP: Unable to open file with SFTP.");
        return -1;
    }
    fw::unique_fd local =
        fw::open_regular_file(d->local_file_path, O_WRONLY | O_CREAT | O_TRUNC, archive_mode);
    if (!local.valid()) {
        to_stderr("Unable to open local file \n");
        set_outcome(d, STATUS_NO_LOCAL_FILE, "Unable to open local file.");
        fw_log_text(FW_ERROR, "SFTP: Unable to open local file.");
        return -1;
    }
    // A partial archive must not pass for the archive.
    fw::scope_guard remove_partial([&] { unlink(fw::host_path(d->local_file_path).c_str()); });
    fchmod(local.get(), archive_mode);
    if (!copy_archive(session, remote, local.get(), d))
        return -1;
    fw_log_text(FW_DEBUG, "Finished reading file from FFDC Server!");
    if (!local.close_now()) {
        fw_log_text(FW_ERROR, "SFTP: Unable to init SFTP session.");
        set_outcome(d, STATUS_NO_LOCAL_FILE, "Unable to init SFTP session.");
        return -1;
    }
    session.close_sftp();
    remove_partial.dismiss();
    fw_log_text(FW_DEBUG, "SFTP: SUCCESS.");
    set_outcome(d, STATUS_SUCCESS, "SUCCESS");
    return 0;
}

} // namespace

int sftp_download(void *target)
{
    if (target == nullptr) {
        fw_log_text(FW_ERROR, "SFTP: invalid parameters");
        return -1;
    }
    auto *d = static_cast<sftp_date_struct *>(target);
    set_outcome(d, STATUS_UNFINISHED, "");
    fw_log(FW_DEBUG, "SFTP: sftp_date->hostname:%s sftp_date->port:%s", d->hostname, d->port);

    // Declared in the order of making, so that leaving releases them in reverse.
    ssh_library library;
    if (!library.ok()) {
        set_outcome(d, STATUS_NO_LIBRARY, "libssh2_init failed");
        fw_log_text(FW_ERROR, "SFTP: libssh2_init failed");
        return -1;
    }
    fw::unique_fd sock = connect_within_call_limit(d->hostname, d->port);
    if (!sock.valid()) {
        set_outcome(d, STATUS_NO_CONNECTION, "connect sock failed");
        fw_log_text(FW_ERROR, "SFTP: connect sock failed");
        return -1;
    }
    fw_log_text(FW_DEBUG, "Create a session instance!!!");
    ssh_session session(library);
    if (!session.ok()) {
        fw_log_text(FW_ERROR, "SFTP: libssh2_session_init failed");
        set_outcome(d, STATUS_NO_SESSION, "libssh2_session_init failed");
        return -1;
    }
    int result = -1;
    if (!session.handshake(std::move(sock))) {
        note_failure(session);
        fw_log_text(FW_ERROR, "SFTP: libssh2_session_startup failed");
        set_outcome(d, STATUS_NO_SESSION, "libssh2_session_startup failed");
    } else {
        result = download_over_session(session, d);
    }
    session.close();
    to_stderr("all done\n");
    return result;
}
