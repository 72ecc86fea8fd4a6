// The system calls of the IPMI transport, behind an interface that tests replace, so that the
// driver request records and the error paths can be exercised without a device.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace fw::ipmi {

class Sys {
public:
    virtual ~Sys() = default;
    virtual int open(const char *path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0;
    virtual int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) = 0;
    virtual int socket(int domain, int type, int protocol) = 0;
    virtual int connect(int fd, const struct sockaddr *addr, socklen_t len) = 0;
    virtual ssize_t send(int fd, const void *buf, size_t len, int flags) = 0;
    virtual ssize_t recv(int fd, void *buf, size_t len, int flags) = 0;
    virtual int stat(const char *path, struct stat *st) = 0;
    virtual int fstat(int fd, struct stat *st) = 0;
};

// The calls in force (the real ones unless a test installed its own).
Sys &sys();

// Installs `s` (nullptr restores the real calls) and returns the previous one (nullptr for
// the real calls).
Sys *install_sys(Sys *s);

} // namespace fw::ipmi
