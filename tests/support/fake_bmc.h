// A stand-in for the IPMI driver: installs itself as the transport's system calls and answers
// driver requests from a handler, recording every request, poll and receive.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipmi_sys.h"

namespace fwtest {

struct BmcRequest {
    std::string device; // host path
    long msgid = 0;
    int addr_type = 0;
    int channel = 0;
    int lun = -1;
    unsigned addr_len = 0;
    unsigned char netfn = 0;
    unsigned char cmd = 0;
    std::vector<unsigned char> data;
};

struct BmcReply {
    std::vector<unsigned char> data; // completion code first
    int recv_type = 1;
    std::optional<long> msgid; // default: the request's
    int netfn = -1;            // default: the request's | 1
    int cmd = -1;              // default: the request's
};

using BmcHandler = std::function<std::vector<BmcReply>(const BmcRequest &)>;

class FakeBmc : public fw::ipmi::Sys {
public:
    FakeBmc();
    ~FakeBmc() override;
    FakeBmc(const FakeBmc &) = delete;
    FakeBmc &operator=(const FakeBmc &) = delete;

    // A character device at a host path; the first `failing_opens` opens of it fail.
    void add_device(const std::string &host_path, BmcHandler handler, int failing_opens = 0);

    std::vector<BmcRequest> requests;
    std::vector<int> poll_timeouts;
    std::vector<std::string> opened; // host paths, in order
    std::vector<int> open_flags;
    int receive_calls = 0;
    int open_fds() const { return static_cast<int>(fds_.size()); }

    // Injected failures, used up from the front.
    std::deque<int> poll_errnos;
    std::deque<int> receive_errnos;

    int open(const char *path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    int poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) override;
    int socket(int, int, int) override;
    int connect(int, const struct sockaddr *, socklen_t) override;
    ssize_t send(int, const void *, size_t, int) override;
    ssize_t recv(int, void *, size_t, int) override;
    int stat(const char *path, struct stat *st) override;
    int fstat(int fd, struct stat *st) override;

private:
    struct device {
        BmcHandler handler;
        int failing_opens = 0;
    };
    struct pending {
        BmcReply reply;
        long msgid;
        unsigned char netfn;
        unsigned char cmd;
    };
    std::map<std::string, device> devices_;
    std::map<int, std::string> fds_;
    std::map<int, std::deque<pending>> queues_;
    int next_fd_ = 100;
    fw::ipmi::Sys *prev_;
};

// Replies for the common cases.
BmcReply reply(std::vector<unsigned char> data);
// Answers every request with the same data.
BmcHandler always(std::vector<unsigned char> data);
// Never answers.
BmcHandler silent();

} // namespace fwtest
