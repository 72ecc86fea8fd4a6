// Owners for libssh2: the library's global state, and one SSH connection with everything made
// from it; the connection's time limit.
//
// libssh2 frees the objects made from a session with the session's own memory functions, so
// each of them must go before the session does. ssh_session holds them all and releases them
// in reverse order of making: open SFTP file, SFTP subsystem, known-hosts collection, then the
// session (with a graceful disconnect when the connection was established and is not known to
// be dead), then the socket.
//
// libssh2 frees an SFTP handle, and the requests still queued on it, only when the server answers
// their close, and the SFTP subsystem only when it answers the shutdown; on a dead link those
// answers never come. So each session takes its memory from a list of its own, and whatever
// libssh2 still holds of it when the session is freed is released with it.
//
// A session is dead once a call has failed on the link itself (a time-out, a broken or reset
// connection, a stream that no longer decrypts): the remote close, the SFTP shutdown and the
// disconnect would each wait the whole call limit for a peer that no longer answers, so they
// are skipped. On a healthy session each of them runs, bounded by the call limit, and a step
// that fails on the link makes the session dead for the steps after it.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "owners.h"

// Every blocking step of an SSH connection (connect, each library call) waits at most this
// many real milliseconds: 60 seconds on the system's clock, but never less than 5 real seconds,
// so that a small time scale does not cut short a slow but live key exchange.
int ssh_call_limit_ms();

// A TCP connection to an IPv4 address in dotted-decimal text and a decimal port 1..65535,
// made within the call limit; not valid on any failure.
fw::unique_fd connect_within_call_limit(const char *host, const char *port);

// libssh2_init for the scope; the session objects of the scope must be destroyed first, so
// declare it before them.
class ssh_library {
public:
    ssh_library() : ok_(libssh2_init(0) == 0) {}
    ~ssh_library()
    {
        if (ok_)
            libssh2_exit();
    }
    ssh_library(const ssh_library &) = delete;
    ssh_library &operator=(const ssh_library &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// The session's allocation function, for memory that libssh2 releases with the session's free
// (the keyboard-interactive answers). `abstract` is what libssh2 hands its callbacks; without a
// session behind it (nullptr) the block comes from malloc.
void *ssh_session_alloc(size_t count, void **abstract);

// The links that put a block on its session's list; they sit in front of what libssh2 gets,
// with the size it asked for, so that every block is cleared before it is released (a
// password or a keyboard-interactive answer passes through them).
struct ssh_block_links {
    ssh_block_links *prev;
    ssh_block_links *next;
    size_t size;
};

class ssh_session {
public:
    // Makes the session object with allocation functions of its own; check ok().
    explicit ssh_session(const ssh_library &);
    ~ssh_session() { close(); }
    ssh_session(const ssh_session &) = delete;
    ssh_session &operator=(const ssh_session &) = delete;

    bool ok() const { return session_ != nullptr; }
    LIBSSH2_SESSION *get() const { return session_; }

    // Takes the connected socket (closed after the session) and runs the SSH handshake in
    // blocking mode, each library call within the call limit. false when it fails.
    bool handshake(fw::unique_fd socket);

    // Marks the session dead by decision of the caller. Without it the session is found dead
    // from the last error of the library (see above). libssh2 keeps the SFTP subsystem's
    // memory of a dead session, as only the peer's answer to the close would free it.
    void mark_dead() { dead_ = true; }
    // True once the session was marked dead or the library's last error was one of the link.
    bool dead();

    // The session's known-hosts collection, made on first use; nullptr when it cannot be made.
    LIBSSH2_KNOWNHOSTS *known_hosts();

    // Starts the SFTP subsystem and opens one remote file; nullptr on failure.
    LIBSSH2_SFTP *open_sftp();
    LIBSSH2_SFTP_HANDLE *open_file(const char *name, unsigned name_len, unsigned long flags,
                                   long mode);
    // Closes the remote file and the SFTP subsystem now. True when the server confirmed the
    // close of the file (it is complete on the server then), or no file was open.
    bool close_sftp();

    // Opens one remote directory for listing, in the slot of the remote file (one handle at a
    // time); nullptr on failure. close_file() closes it again and keeps the SFTP subsystem, so
    // a file found in the listing can be opened next.
    LIBSSH2_SFTP_HANDLE *open_dir(const char *name, unsigned name_len);
    void close_file();
    bool dead() const { return dead_; }

    // Disconnects (by application, SSH_SHUTDOWN_TEXT) when the connection is established and
    // healthy, then frees everything in reverse order of making; the destructor does the same.
    void close();

private:
    // The blocks libssh2 holds for this session: a circular list through this sentinel. It is
    // made before the session, which is the first block on it.
    ssh_block_links blocks_{&blocks_, &blocks_, 0};
    LIBSSH2_SESSION *session_ = nullptr;
    fw::unique_fd socket_;
    bool established_ = false;
    bool dead_ = false;
    LIBSSH2_KNOWNHOSTS *known_hosts_ = nullptr;
    LIBSSH2_SFTP *sftp_ = nullptr;
    LIBSSH2_SFTP_HANDLE *file_ = nullptr;
};

// The description sent with the disconnect at the end of every established session.
inline constexpr char SSH_SHUTDOWN_TEXT[] = "Normal Shutdown, Thank you for playing";
