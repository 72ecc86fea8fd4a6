/*
 * Owns one libssh2 session together with its socket, known-hosts list, SFTP channel and single
 * open file. A caller runs handshake, then open_sftp, then open_file; the later steps return null
 * while the one they need is missing. close releases the dependents before the session and resets
 * the members, so a second call finds nothing left to release.
 */
#include "update/ssh_session.h"

#include <unistd.h>

ssh_session::ssh_session(const ssh_library &)
    : session_(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr))
{}

bool ssh_session::handshake(int socket, int call_limit_ms)
{
    // Stored before the null check, so that close() also closes the descriptor after a failed
    // handshake.
    socket_ = socket;
    if (session_ == nullptr)
        return false;
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, call_limit_ms);
    established_ = libssh2_session_handshake(session_, socket) == 0;
    return established_;
}

LIBSSH2_KNOWNHOSTS *ssh_session::known_hosts()
{
    if (known_hosts_ == nullptr && session_ != nullptr)
        known_hosts_ = libssh2_knownhost_init(session_);
    return known_hosts_;
}

LIBSSH2_SFTP *ssh_session::open_sftp()
{
    if (sftp_ == nullptr && established_)
        sftp_ = libssh2_sftp_init(session_);
    return sftp_;
}

LIBSSH2_SFTP_HANDLE *ssh_session::open_file(const char *name, unsigned name_len,
                                            unsigned long flags, long mode)
{
    // One file at a time: a second open returns null until close_sftp() clears file_.
    if (sftp_ == nullptr || file_ != nullptr)
        return nullptr;
    file_ = libssh2_sftp_open_ex(sftp_, name, name_len, flags, mode, LIBSSH2_SFTP_OPENFILE);
    return file_;
}

void ssh_session::close_sftp()
{
    if (file_ != nullptr) {
        // Closing the handle exchanges messages with the server, which a dead link cannot answer.
        if (!dead_)
            libssh2_sftp_close_handle(file_);
        file_ = nullptr;
    }
    if (sftp_ != nullptr) {
        if (!dead_)
            libssh2_sftp_shutdown(sftp_);
        sftp_ = nullptr;
    }
}

void ssh_session::close()
{
    // On a dead link the SFTP objects are left to the session's own release below.
    close_sftp();
    // The list was created from the session, so it is freed first.
    if (known_hosts_ != nullptr) {
        libssh2_knownhost_free(known_hosts_);
        known_hosts_ = nullptr;
    }
    if (session_ != nullptr) {
        if (established_ && !dead_)
            libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION,
                                          SSH_SHUTDOWN_TEXT, "");
        libssh2_session_free(session_);
        session_ = nullptr;
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    established_ = false;
}
