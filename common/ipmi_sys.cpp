/*
 * Forwards the transport's calls to the operating system through an object that can be swapped at
 * run time. sys() loads the pointer anew on each call, so a replacement also receives calls for
 * descriptors opened before it was installed.
 */
#include "ipmi_sys.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fw::ipmi {

namespace {

class RealSys : public Sys {
public:
    // The leading :: matters here and below: without it the member would call itself.
    int open(const char *path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        return ::ioctl(fd, request, arg);
    }
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override
    {
        return ::poll(fds, nfds, timeout_ms);
    }
    int socket(int domain, int type, int protocol) override
    {
        return ::socket(domain, type, protocol);
    }
    int connect(int fd, const struct sockaddr *addr, socklen_t len) override
    {
        return ::connect(fd, addr, len);
    }
    ssize_t send(int fd, const void *buf, size_t len, int flags) override
    {
        return ::send(fd, buf, len, flags);
    }
    ssize_t recv(int fd, void *buf, size_t len, int flags) override
    {
        return ::recv(fd, buf, len, flags);
    }
    int stat(const char *path, struct stat *st) override { return ::stat(path, st); }
    int fstat(int fd, struct stat *st) override { return ::fstat(fd, st); }
};

RealSys real_sys;
std::atomic<Sys *> current{&real_sys};

} // namespace

Sys &sys()
{
    return *current.load();
}

// Ownership stays with the caller, and `s` must live until it is replaced. The result can be
// passed back to restore the earlier state.
Sys *install_sys(Sys *s)
{
    Sys *prev = current.exchange(s != nullptr ? s : &real_sys);
    return prev == &real_sys ? nullptr : prev;
}

} // namespace fw::ipmi
