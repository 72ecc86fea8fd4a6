#include "ipmi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ipmi.h>
#include <string>
#include <sys/un.h>
#include <vector>

#include "clock.h"
#include "host_paths.h"
#include "ipmi_sys.h"

namespace {

using fw::ipmi::sys;

// One budget for the whole exchange: submission, waiting, and every receive.
constexpr auto exchange_budget = std::chrono::seconds(5);
// A signal storm or a stream of stale answers must not keep a request alive for ever.
constexpr int max_receive_calls = 10;
// The driver delivers at most this many data bytes.
constexpr size_t receive_data_size = 272;
constexpr int recv_type_response = IPMI_RESPONSE_RECV_TYPE;

// Every request carries its own id, so that a late answer to an earlier, timed-out request
// is recognised as such and not taken for the answer to this one.
std::atomic<uint32_t> next_msgid{22444};

// Datagram framing of the simulated device: request msgid(u32) netfn cmd data...,
// response recv_type(u32) msgid(u32) netfn cmd data..., integers little-endian.
constexpr size_t sim_request_header = 6;
constexpr size_t sim_response_header = 10;

struct received_msg {
    int recv_type = 0;
    uint32_t msgid = 0;
    unsigned char netfn = 0;
    unsigned char cmd = 0;
    unsigned char data[receive_data_size] = {};
    size_t data_len = 0;
};

enum class receive_outcome { got, interrupted, nothing, failed };

void put_le32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get_le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool is_socket(int fd)
{
    struct stat st;
    return sys().fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The submission's result is not judged: a refused request shows up as the time-out.
void submit_driver(int fd, uint32_t msgid, unsigned char net_fn, unsigned char command,
                   unsigned char *data, unsigned short data_len)
{
    struct ipmi_system_interface_addr addr;
    std::memset(&addr, 0, sizeof addr);
    addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    addr.channel = IPMI_BMC_CHANNEL;
    addr.lun = 0;

    struct ipmi_req req;
    std::memset(&req, 0, sizeof req);
    req.addr = reinterpret_cast<unsigned char *>(&addr);
    req.addr_len = sizeof addr;
    req.msgid = static_cast<long>(msgid);
    req.msg.netfn = net_fn;
    req.msg.cmd = command;
    req.msg.data_len = data_len;
    req.msg.data = data;
    (void)sys().ioctl(fd, IPMICTL_SEND_COMMAND, &req);
}

void submit_socket(int fd, uint32_t msgid, unsigned char net_fn, unsigned char command,
                   const unsigned char *data, unsigned short data_len)
{
    std::vector<unsigned char> dgram(sim_request_header + data_len);
    put_le32(dgram.data(), msgid);
    dgram[4] = net_fn;
    dgram[5] = command;
    if (data_len > 0)
        std::memcpy(dgram.data() + sim_request_header, data, data_len);
    (void)sys().send(fd, dgram.data(), dgram.size(), MSG_NOSIGNAL);
}

receive_outcome receive_driver(int fd, received_msg &out)
{
    struct ipmi_addr addr; // the sender's address; not looked at
    std::memset(&addr, 0, sizeof addr);
    struct ipmi_recv rcv;
    std::memset(&rcv, 0, sizeof rcv);
    rcv.addr = reinterpret_cast<unsigned char *>(&addr);
    rcv.addr_len = sizeof addr;
    rcv.msg.data = out.data;
    rcv.msg.data_len = receive_data_size;
    int rc = sys().ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &rcv);
    // The truncating receive reports a message too long for the buffer but has delivered
    // it, cut to the buffer.
    if (rc < 0 && errno != EMSGSIZE)
        return errno == EINTR ? receive_outcome::interrupted : receive_outcome::nothing;
    out.recv_type = rcv.recv_type;
    out.msgid = static_cast<uint32_t>(rcv.msgid);
    out.netfn = rcv.msg.netfn;
    out.cmd = rcv.msg.cmd;
    out.data_len = std::min<size_t>(rcv.msg.data_len, receive_data_size);
    return receive_outcome::got;
}

receive_outcome receive_socket(int fd, received_msg &out)
{
    unsigned char dgram[sim_response_header + receive_data_size];
    ssize_t n = sys().recv(fd, dgram, sizeof dgram, 0);
    if (n < 0) {
        if (errno == EINTR)
            return receive_outcome::interrupted;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? receive_outcome::nothing
                                                         : receive_outcome::failed;
    }
    // End of stream (the simulator went away) or a datagram without its header.
    if (static_cast<size_t>(n) < sim_response_header)
        return receive_outcome::failed;
    out.recv_type = static_cast<int>(get_le32(dgram));
    out.msgid = get_le32(dgram + 4);
    out.netfn = dgram[8];
    out.cmd = dgram[9];
    out.data_len = static_cast<size_t>(n) - sim_response_header;
    std::memcpy(out.data, dgram + sim_response_header, out.data_len);
    return receive_outcome::got;
}

} // namespace

int connect_ipmi(const char *device_path)
{
    if (device_path == nullptr)
        return -1;
    std::string host = fw::host_path(device_path);
    struct stat st;
    if (sys().stat(host.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        struct sockaddr_un sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sun_family = AF_UNIX;
        if (host.size() >= sizeof sa.sun_path)
            return -1;
        std::memcpy(sa.sun_path, host.c_str(), host.size() + 1);
        int fd = sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fd;
        if (sys().connect(fd, reinterpret_cast<const struct sockaddr *>(&sa), sizeof sa) != 0) {
            sys().close(fd);
            return -1;
        }
        return fd;
    }
    return sys().open(host.c_str(), O_RDWR | O_CLOEXEC);
}

void disconnect_ipmi(int fd)
{
    if (fd >= 0)
        sys().close(fd);
}

int send_kcs_IPMI_command(int fd, unsigned char command, unsigned char *cmd_data,
                          unsigned short cmd_data_len, unsigned char *response_data,
                          unsigned short *response_data_len, unsigned char net_fn)
{
    if (fd < 0 || response_data_len == nullptr || (cmd_data == nullptr && cmd_data_len > 0))
        return -1;
    const bool sock = is_socket(fd);
    const uint32_t msgid = next_msgid.fetch_add(1);
    const auto deadline = fw::clock::now() + exchange_budget;

    if (sock)
        submit_socket(fd, msgid, net_fn, command, cmd_data, cmd_data_len);
    else
        submit_driver(fd, msgid, net_fn, command, cmd_data, cmd_data_len);

    int receive_calls = 0;
    for (;;) {
        auto left = deadline - fw::clock::now();
        if (left <= fw::clock::duration::zero())
            return -1;
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        int pr = sys().poll(&pfd, 1, fw::clock::real_timeout_ms(left));
        if (pr < 0 && errno == EINTR)
            continue; // goes on with the time left
        if (pr <= 0 || (pfd.revents & POLLIN) == 0)
            return -1;

        received_msg msg;
        receive_outcome got;
        do {
            if (receive_calls >= max_receive_calls)
                return -1;
            ++receive_calls;
            got = sock ? receive_socket(fd, msg) : receive_driver(fd, msg);
        } while (got == receive_outcome::interrupted);
        if (got == receive_outcome::failed)
            return -1;
        if (got == receive_outcome::nothing)
            continue;

        if (msg.recv_type != recv_type_response)
            return -1;
        if (msg.msgid != msgid)
            continue; // a leftover of an earlier request
        if (msg.netfn != (net_fn | 1) || msg.cmd != command)
            return -1;
        // An answer without even a completion code is no answer.
        if (msg.data_len == 0)
            return -1;
        size_t n = std::min<size_t>(msg.data_len, *response_data_len);
        if (n > 0 && response_data == nullptr)
            return -1;
        if (n > 0)
            std::memcpy(response_data, msg.data, n);
        *response_data_len = static_cast<unsigned short>(n);
        return 0;
    }
}
