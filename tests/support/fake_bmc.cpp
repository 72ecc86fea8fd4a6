#include "fake_bmc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <linux/ipmi.h>

namespace fwtest {

// The transport installed before is kept and put back by the destructor, so nested fakes must be
// destroyed in reverse order.
FakeBmc::FakeBmc() : prev_(fw::ipmi::install_sys(this)) {}
FakeBmc::~FakeBmc()
{
    fw::ipmi::install_sys(prev_);
}

void FakeBmc::add_device(const std::string &host_path, BmcHandler handler, int failing_opens)
{
    devices_[host_path] = device{std::move(handler), failing_opens};
}

int FakeBmc::open(const char *path, int flags)
{
    auto it = devices_.find(path);
    // With failing_opens at 2 the first two opens fail and the third succeeds. Failed opens aren't
    // recorded in `opened`.
    if (it == devices_.end() || it->second.failing_opens > 0) {
        if (it != devices_.end())
            --it->second.failing_opens;
        errno = ENOENT;
        return -1;
    }
    opened.push_back(path);
    open_flags.push_back(flags);
    // Numbers aren't reused, so a descriptor used after close gets EBADF instead of reaching
    // another device.
    int fd = next_fd_++;
    fds_[fd] = path;
    return fd;
}

int FakeBmc::close(int fd)
{
    if (fds_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    // Replies not yet received are dropped with the descriptor.
    queues_.erase(fd);
    return 0;
}

int FakeBmc::ioctl(int fd, unsigned long request, void *arg)
{
    auto it = fds_.find(fd);
    if (it == fds_.end()) {
        errno = EBADF;
        return -1;
    }
    if (request == IPMICTL_SEND_COMMAND) {
        auto *req = static_cast<struct ipmi_req *>(arg);
        BmcRequest r;
        r.device = it->second;
        r.msgid = req->msgid;
        r.addr_len = req->addr_len;
        if (req->addr_len >= sizeof(struct ipmi_system_interface_addr)) {
            auto *a = reinterpret_cast<struct ipmi_system_interface_addr *>(req->addr);
            r.addr_type = a->addr_type;
            r.channel = a->channel;
            r.lun = a->lun;
        }
        r.netfn = req->msg.netfn;
        r.cmd = req->msg.cmd;
        if (req->msg.data_len > 0)
            r.data.assign(req->msg.data, req->msg.data + req->msg.data_len);
        // Recorded before the handler runs, as a handler may look at what came before.
        requests.push_back(std::move(r));
        std::vector<BmcReply> replies = devices_[it->second].handler(requests.back());
        if (!replies.empty()) {
            auto &q = queues_[fd];
            for (auto &rep : replies)
                q.push_back(pending{std::move(rep), req->msgid, req->msg.netfn, req->msg.cmd});
        }
        return 0;
    }
    if (request == IPMICTL_RECEIVE_MSG_TRUNC) {
        ++receive_calls;
        if (!receive_errnos.empty()) {
            errno = receive_errnos.front();
            receive_errnos.pop_front();
            return -1;
        }
        auto &q = queues_[fd];
        if (q.empty()) {
            errno = EAGAIN;
            return -1;
        }
        pending p = q.front();
        q.pop_front();
        auto *rcv = static_cast<struct ipmi_recv *>(arg);
        rcv->recv_type = p.reply.recv_type;
        rcv->msgid = p.reply.msgid.value_or(p.msgid);
        rcv->msg.netfn =
            static_cast<unsigned char>(p.reply.netfn >= 0 ? p.reply.netfn : (p.netfn | 1));
        rcv->msg.cmd = static_cast<unsigned char>(p.reply.cmd >= 0 ? p.reply.cmd : p.cmd);
        size_t n = std::min<size_t>(p.reply.data.size(), rcv->msg.data_len);
        if (n > 0)
            std::memcpy(rcv->msg.data, p.reply.data.data(), n);
        rcv->msg.data_len = static_cast<unsigned short>(n);
        if (n < p.reply.data.size()) {
            errno = EMSGSIZE;
            return -1;
        }
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// Never waits: the timeout is only recorded, and 0 comes back at once when nothing is queued.
int FakeBmc::poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    poll_timeouts.push_back(timeout_ms);
    if (!poll_errnos.empty()) {
        errno = poll_errnos.front();
        poll_errnos.pop_front();
        return -1;
    }
    int ready = 0;
    for (nfds_t i = 0; i < nfds; ++i) {
        fds[i].revents = 0;
        if (fds_.count(fds[i].fd) == 0) {
            // An unknown descriptor counts as ready, as with the real poll.
            fds[i].revents = POLLNVAL;
            ++ready;
        } else if (!queues_[fds[i].fd].empty()) {
            fds[i].revents = POLLIN;
            ++ready;
        }
    }
    return ready;
}

// Only device descriptors are simulated, so the socket calls fail with ENOSYS.
int FakeBmc::socket(int, int, int)
{
    errno = ENOSYS;
    return -1;
}
int FakeBmc::connect(int, const struct sockaddr *, socklen_t)
{
    errno = ENOSYS;
    return -1;
}
ssize_t FakeBmc::send(int, const void *, size_t, int)
{
    errno = ENOSYS;
    return -1;
}
ssize_t FakeBmc::recv(int, void *, size_t, int)
{
    errno = ENOSYS;
    return -1;
}

// A registered path shows as a character device even while its opens are still set to fail.
int FakeBmc::stat(const char *path, struct stat *st)
{
    if (devices_.count(path) == 0) {
        errno = ENOENT;
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0600;
    return 0;
}

int FakeBmc::fstat(int fd, struct stat *st)
{
    if (fds_.count(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0600;
    return 0;
}

// The other fields keep their defaults, which ioctl() fills in from the request.
BmcReply reply(std::vector<unsigned char> data)
{
    BmcReply r;
    r.data = std::move(data);
    return r;
}

BmcHandler always(std::vector<unsigned char> data)
{
    return [data](const BmcRequest &) { return std::vector<BmcReply>{reply(data)}; };
}

// With nothing queued, poll() returns 0 and a receive fails with EAGAIN.
BmcHandler silent()
{
    return [](const BmcRequest &) { return std::vector<BmcReply>{}; };
}

} // namespace fwtest
