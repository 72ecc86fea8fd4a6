#include "ssh/session.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "clock.h"

namespace {

constexpr std::chrono::seconds call_limit{60};
constexpr int min_call_limit_real_ms = 5000;

// Errors after which the link carries nothing more: the peer is silent or gone, or the stream
// is out of step. Errors of the protocols above it (a refused login, an SFTP failure) leave a
// session that can still be closed properly.
bool link_error(int err)
{
    switch (err) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_BAD_SOCKET:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_ENCRYPT: return true;
    default: return false;
    }
}

} // namespace

int ssh_call_limit_ms()
{
    int ms = fw::clock::real_timeout_ms(call_limit);
    return ms < min_call_limit_real_ms ? min_call_limit_real_ms : ms;
}

fw::unique_fd connect_within_call_limit(const char *host, const char *port)
{
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    char *end = nullptr;
    long port_number = strtol(port, &end, 10);
    if (end == port || *end != '\0' || port_number < 1 || port_number > 65535)
        return {}; // never some other port than the one named
    sin.sin_port = htons(static_cast<uint16_t>(port_number));
    if (inet_pton(AF_INET, host, &sin.sin_addr) != 1)
        return {};
    fw::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return {};
    int rc = connect(fd.get(), reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd p {
            fd.get(), POLLOUT, 0
        };
        int timeout = ssh_call_limit_ms();
        do {
            rc = poll(&p, 1, timeout);
        } while (rc < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        if (rc == 1 && getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            rc = 0;
        else
            rc = -1;
    }
    if (rc != 0)
        return {};
    int flags = fcntl(fd.get(), F_GETFL);
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    // SSH packets are written whole: the tail of each must not wait for the peer's
    // acknowledgement of the one before.
    int on = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

namespace {

using block_links = ssh_block_links;

// The links are padded to the alignment malloc gives, so what libssh2 gets keeps it.
constexpr size_t links_size = (sizeof(block_links) + alignof(std::max_align_t) - 1) /
                              alignof(std::max_align_t) * alignof(std::max_align_t);

block_links *links_of(void *p)
{
    return reinterpret_cast<block_links *>(static_cast<char *>(p) - links_size);
}

void link_block(block_links *list, block_links *b)
{
    b->prev = list;
    b->next = list->next;
    list->next->prev = b;
    list->next = b;
}

void unlink_block(block_links *b)
{
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

block_links *list_of(void **abstract)
{
    return abstract != nullptr ? static_cast<block_links *>(*abstract) : nullptr;
}

// Clears the block, links included, and releases it.
void release_block(block_links *b)
{
    explicit_bzero(b, links_size + b->size);
    free(b);
}

void session_free(void *p, void **abstract)
{
    if (p == nullptr)
        return;
    if (list_of(abstract) == nullptr) {
        free(p);
        return;
    }
    block_links *b = links_of(p);
    unlink_block(b);
    release_block(b);
}

// A new block and a copy, never realloc: realloc could release the old block, contents and
// all, without clearing it.
void *session_realloc(void *p, size_t count, void **abstract)
{
    block_links *list = list_of(abstract);
    if (list == nullptr)
        return realloc(p, count);
    if (p == nullptr)
        return ssh_session_alloc(count, abstract);
    block_links *old = links_of(p);
    void *fresh = ssh_session_alloc(count, abstract);
    if (fresh == nullptr)
        return nullptr; // the old block stays as it was
    std::memcpy(fresh, p, std::min(count, old->size));
    unlink_block(old);
    release_block(old);
    return fresh;
}

} // namespace

void *ssh_session_alloc(size_t count, void **abstract)
{
    block_links *list = list_of(abstract);
    if (list == nullptr)
        return malloc(count);
    auto *b = static_cast<block_links *>(malloc(links_size + count));
    if (b == nullptr)
        return nullptr;
    b->size = count;
    link_block(list, b);
    return reinterpret_cast<char *>(b) + links_size;
}

ssh_session::ssh_session(const ssh_library &)
    : session_(libssh2_session_init_ex(ssh_session_alloc, session_free, session_realloc, &blocks_))
{}

bool ssh_session::handshake(fw::unique_fd socket)
{
    socket_ = std::move(socket);
    if (session_ == nullptr)
        return false;
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, ssh_call_limit_ms());
    established_ = libssh2_session_handshake(session_, socket_.get()) == 0;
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
    if (sftp_ == nullptr || file_ != nullptr)
        return nullptr;
    file_ = libssh2_sftp_open_ex(sftp_, name, name_len, flags, mode, LIBSSH2_SFTP_OPENFILE);
    return file_;
}

bool ssh_session::dead()
{
    if (!dead_ && session_ != nullptr && link_error(libssh2_session_last_errno(session_)))
        dead_ = true;
    return dead_;
}

bool ssh_session::close_sftp()
{
    bool closed = true;
    if (file_ != nullptr) {
        closed = !dead() && libssh2_sftp_close_handle(file_) == 0;
        file_ = nullptr;
    }
    if (sftp_ != nullptr) {
        if (!dead())
            libssh2_sftp_shutdown(sftp_);
        sftp_ = nullptr;
    }
    return closed;
}

void ssh_session::close()
{
    // On a dead link the SFTP objects are left to the session's own release below.
    close_sftp();
    if (known_hosts_ != nullptr) {
        libssh2_knownhost_free(known_hosts_);
        known_hosts_ = nullptr;
    }
    if (session_ != nullptr) {
        if (!dead()) {
            if (established_)
                libssh2_session_disconnect_ex(session_, SSH_DISCONNECT_BY_APPLICATION,
                                              SSH_SHUTDOWN_TEXT, "");
        } else if (socket_.valid()) {
            // Freeing the session still closes its channels, which sends a close (behind a
            // write the peer never took) and waits for the answer: with the socket shut, both
            // fail at once.
            shutdown(socket_.get(), SHUT_RDWR);
        }
        libssh2_session_free(session_);
        session_ = nullptr;
    }
    // What libssh2 did not release (the objects of a dead link's SFTP subsystem).
    while (blocks_.next != &blocks_) {
        ssh_block_links *b = blocks_.next;
        blocks_.next = b->next;
        release_block(b);
    }
    blocks_.prev = &blocks_;
    socket_.reset();
    established_ = false;
}

LIBSSH2_SFTP_HANDLE *ssh_session::open_dir(const char *name, unsigned name_len)
{
    if (sftp_ == nullptr || file_ != nullptr)
        return nullptr;
    file_ = libssh2_sftp_open_ex(sftp_, name, name_len, 0, 0, LIBSSH2_SFTP_OPENDIR);
    return file_;
}

void ssh_session::close_file()
{
    if (file_ == nullptr)
        return;
    // On a dead link the handle is left to the session's own release.
    if (!dead_)
        libssh2_sftp_close_handle(file_);
    file_ = nullptr;
}
