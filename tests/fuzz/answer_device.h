// A fake IPMI device for the fuzz targets: one device node whose answers are cut from the fuzz
// input (a length byte, then that many bytes, completion code first; silent once the input is
// used up), answered as the test fake answers (the request's message id, its netfn | 1 and its
// command; a receive that cuts the answer to the caller's buffer fails with EMSGSIZE).
//
// The test fake records every request, reply and poll in full, a few allocations per exchange;
// under the sanitizers those were most of an exchange's cost, and the targets make hundreds of
// exchanges for a long input. This one keeps the answers as places in the input and records
// only each request's netfn and command and the completion code it was answered with. It lives
// for the process: reset() starts each input.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include <linux/ipmi.h>

#include "ipmi_sys.h"

namespace fwfuzz {

class AnswerDevice : public fw::ipmi::Sys {
public:
    struct Exchange {
        unsigned char netfn;
        unsigned char cmd;
        int cc; // the answer's completion code, -1 when the request went unanswered
    };

    explicit AnswerDevice(std::string host_path) : path_(std::move(host_path))
    {
        exchanges_.reserve(2048);
        fw::ipmi::install_sys(this);
    }
    ~AnswerDevice() override { fw::ipmi::install_sys(nullptr); }
    AnswerDevice(const AnswerDevice &) = delete;
    AnswerDevice &operator=(const AnswerDevice &) = delete;

    // A new input, on a device as new (descriptors left open by the last input are gone).
    void reset(const uint8_t *data, size_t size)
    {
        for (Slot &s : slots_)
            s.open = false;
        data_ = data;
        size_ = size;
        at_ = 0;
        exchanges_.clear();
    }
    const std::vector<Exchange> &exchanges() const { return exchanges_; }
    int open_fds() const
    {
        int n = 0;
        for (const Slot &s : slots_)
            n += s.open;
        return n;
    }

    int open(const char *path, int) override
    {
        if (path_ != path) {
            errno = ENOENT;
            return -1;
        }
        for (int i = 0; i < max_fds; ++i) {
            if (!slots_[i].open) {
                slots_[i] = Slot{};
                slots_[i].open = true;
                return first_fd + i;
            }
        }
        errno = EMFILE;
        return -1;
    }
    int close(int fd) override
    {
        Slot *s = slot(fd);
        if (s == nullptr) {
            errno = EBADF;
            return -1;
        }
        s->open = false;
        return 0;
    }
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        Slot *s = slot(fd);
        if (s == nullptr) {
            errno = EBADF;
            return -1;
        }
        if (request == IPMICTL_SEND_COMMAND)
            return send_command(*s, *static_cast<struct ipmi_req *>(arg));
        if (request == IPMICTL_RECEIVE_MSG_TRUNC)
            return receive(*s, *static_cast<struct ipmi_recv *>(arg));
        errno = ENOTTY;
        return -1;
    }
    int poll(struct pollfd *fds, nfds_t nfds, int) override
    {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            Slot *s = slot(fds[i].fd);
            fds[i].revents = s == nullptr ? POLLNVAL : s->count > 0 ? POLLIN : 0;
            ready += fds[i].revents != 0;
        }
        return ready;
    }
    int socket(int, int, int) override { return unsupported(); }
    int connect(int, const struct sockaddr *, socklen_t) override { return unsupported(); }
    ssize_t send(int, const void *, size_t, int) override { return unsupported(); }
    ssize_t recv(int, void *, size_t, int) override { return unsupported(); }
    int stat(const char *path, struct stat *st) override
    {
        if (path_ != path) {
            errno = ENOENT;
            return -1;
        }
        return character_device(st);
    }
    int fstat(int fd, struct stat *st) override
    {
        if (slot(fd) == nullptr) {
            errno = EBADF;
            return -1;
        }
        return character_device(st);
    }

private:
    static constexpr int first_fd = 100;
    static constexpr int max_fds = 8;
    static constexpr int max_pending = 64;

    struct Pending {
        const uint8_t *data;
        size_t size;
        long msgid;
        unsigned char netfn;
        unsigned char cmd;
    };
    // The answers not yet received, oldest first (a ring).
    struct Slot {
        bool open = false;
        Pending pending[max_pending];
        int first = 0;
        int count = 0;
    };

    Slot *slot(int fd)
    {
        const int i = fd - first_fd;
        return i >= 0 && i < max_fds && slots_[i].open ? &slots_[i] : nullptr;
    }

    int send_command(Slot &s, const struct ipmi_req &req)
    {
        Exchange e{req.msg.netfn, req.msg.cmd, -1};
        if (at_ < size_) {
            const size_t n = std::min<size_t>(data_[at_], size_ - at_ - 1);
            const uint8_t *answer = data_ + at_ + 1;
            at_ += 1 + n;
            if (n > 0)
                e.cc = answer[0];
            if (s.count == max_pending)
                std::abort(); // more unreceived answers than a transport ever leaves
            s.pending[(s.first + s.count++) % max_pending] =
                Pending{answer, n, req.msgid, req.msg.netfn, req.msg.cmd};
        }
        exchanges_.push_back(e);
        return 0;
    }

    int receive(Slot &s, struct ipmi_recv &rcv)
    {
        if (s.count == 0) {
            errno = EAGAIN;
            return -1;
        }
        const Pending p = s.pending[s.first];
        s.first = (s.first + 1) % max_pending;
        --s.count;
        rcv.recv_type = 1;
        rcv.msgid = p.msgid;
        rcv.msg.netfn = static_cast<unsigned char>(p.netfn | 1);
        rcv.msg.cmd = p.cmd;
        const size_t n = std::min<size_t>(p.size, rcv.msg.data_len);
        if (n > 0)
            std::memcpy(rcv.msg.data, p.data, n);
        rcv.msg.data_len = static_cast<unsigned short>(n);
        if (n < p.size) {
            errno = EMSGSIZE;
            return -1;
        }
        return 0;
    }

    static int unsupported()
    {
        errno = ENOSYS;
        return -1;
    }
    static int character_device(struct stat *st)
    {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFCHR | 0600;
        return 0;
    }

    std::string path_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    Slot slots_[max_fds];
    std::vector<Exchange> exchanges_;
};

} // namespace fwfuzz
