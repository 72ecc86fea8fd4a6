// The simulated-device backend: one datagram per request and per answer on a Unix socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "ipmi.h"
#include "sandbox_root.h"

namespace {

using bytes = std::vector<unsigned char>;
using Answerer = std::function<std::vector<bytes>(const bytes &request)>;

// Emits the least significant byte first, whatever the host's byte order: 22444 is 0x57AC and
// becomes AC 57 00 00.
bytes le32(uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// Inverse of le32 on the first four bytes of a request. The length is not checked, so callers must
// pass at least four bytes. The top byte is cast before its shift, because 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t msgid_of(const bytes &req)
{
    return req[0] | (req[1] << 8) | (req[2] << 16) | (static_cast<uint32_t>(req[3]) << 24);
}

// An answer carries a receive type ahead of the message id, so its data starts at byte 10. A
// request has no such field, which is why the tests find netfn at req[4] and cmd at req[5].
bytes response(uint32_t recv_type, uint32_t msgid, unsigned char netfn, unsigned char cmd,
               const bytes &data)
{
    bytes d = le32(recv_type);
    bytes id = le32(msgid);
    d.insert(d.end(), id.begin(), id.end());
    d.push_back(netfn);
    d.push_back(cmd);
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

// One listening SOCK_SEQPACKET socket served by a thread; `close_after` requests it hangs up.
class SeqpacketServer {
public:
    // The socket is already listening when the thread starts and the constructor returns, so a
    // test may connect at once. A failed bind, listen or pipe is recorded as a test failure, but
    // construction goes on.
    SeqpacketServer(const std::string &path, Answerer answer) : answer_(std::move(answer))
    {
        listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // A path longer than sun_path is cut and still terminated.
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
            listen(listen_fd_, 4) != 0)
            ADD_FAILURE() << "cannot listen at " << path;
        if (pipe(stop_) != 0)
            ADD_FAILURE() << "pipe";
        thread_ = std::thread([this] { run(); });
    }
    // The byte in the pipe wakes the poll in run(). The join must come before the closes, or the
    // thread could poll or read descriptors that are already gone.
    ~SeqpacketServer()
    {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::vector<bytes> received; // read after the server stopped or answered

private:
    void run()
    {
        int conn = -1;
        for (;;) {
            // One client is served at a time: while a connection is open the listening socket is
            // not polled, and further clients wait in the backlog.
            pollfd p[2] = {{stop_[0], POLLIN, 0}, {conn >= 0 ? conn : listen_fd_, POLLIN, 0}};
            // A poll error or ten seconds without activity also ends the thread, so a stuck test
            // cannot block the join for good.
            if (::poll(p, 2, 10000) <= 0 || (p[0].revents & POLLIN))
                break;
            if (conn < 0) {
                conn = accept(listen_fd_, nullptr, nullptr);
                continue;
            }
            unsigned char buf[1024];
            // SOCK_SEQPACKET keeps record boundaries, so one recv yields one whole request of up
            // to 1024 bytes. When the client closes, the result is 0 and the server stops instead
            // of accepting again.
            ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            bytes req(buf, buf + n);
            received.push_back(req);
            // The callback runs on this thread, and whatever it writes through its captures is
            // written before the answer is sent.
            auto answers = answer_(req);
            // A single empty answer is the signal to hang up. An empty list means silence and
            // keeps the connection open.
            if (answers.size() == 1 && answers[0].empty()) { // hang up
                ::close(conn);
                conn = -1;
                continue;
            }
            for (const bytes &a : answers)
                ::send(conn, a.data(), a.size(), MSG_NOSIGNAL);
        }
        if (conn >= 0)
            ::close(conn);
    }
    Answerer answer_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

struct Result {
    int rc;
    bytes data;
};

// `len` goes in as the capacity and comes back as the answer's length. The data is cut to that
// length, and is empty after a failure.
Result exchange(int fd, unsigned char cmd, bytes req, unsigned char netfn, unsigned short cap = 128)
{
    bytes buf(cap + 16, 0xEE);
    unsigned short len = cap;
    int rc =
        send_kcs_IPMI_command(fd, cmd, req.empty() ? nullptr : req.data(),
                              static_cast<unsigned short>(req.size()), buf.data(), &len, netfn);
    buf.resize(rc == 0 ? len : 0);
    return {rc, buf};
}

TEST(SocketTransport, CarriesRequestAndAnswerAsDatagrams)
{
    fwtest::SandboxRoot root{fwtest::device_folder};
    SeqpacketServer server(root.real("/dev/ipmi0"), [](const bytes &req) {
        uint32_t id = msgid_of(req);
        // One zero completion code and 299 filler bytes, more than the 272 the transport is
        // expected to hand over.
        bytes big(300, 0x5A);
        big[0] = 0x00;
        if (req[5] == 0x50) // an oversized answer
            return std::vector<bytes>{response(1, id, req[4] | 1, req[5], big)};
        // a stale answer first, then this request's own
        return std::vector<bytes>{response(1, id - 1, req[4] | 1, req[5], {0x00, 0x99}),
                                  response(1, id, req[4] | 1, req[5], {0x00, 0x01, 0x02})};
    });
    int fd = connect_ipmi("/dev/ipmi0");
    ASSERT_GE(fd, 0);

    // The first datagram matches in everything but its id, one too low, so 0x99 must not show up
    // in the result.
    Result r = exchange(fd, 0xF0, {0x09, 0x00, 0x00, 0x00}, 0x3A);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data, (bytes{0x00, 0x01, 0x02}));

    // The capacity of 300 would take the whole answer, so the cut to 272 comes from the transport
    // and not from the caller's buffer.
    r = exchange(fd, 0x50, {0x00, 0x00, 0xFF}, 0x30, 300);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.data.size(), 272u) << "cut to what the driver would deliver";
    disconnect_ipmi(fd);
}

TEST(SocketTransport, RequestFramingIsMsgidNetfnCmdData)
{
    fwtest::SandboxRoot root{fwtest::device_folder};
    bytes seen;
    SeqpacketServer server(root.real("/dev/ipmi0"), [&](const bytes &req) {
        seen = req;
        return std::vector<bytes>{response(1, msgid_of(req), req[4] | 1, req[5], {0x00})};
    });
    int fd = connect_ipmi("/dev/ipmi0");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(exchange(fd, 0xC4, {0xAB, 0xCD}, 0x3A).rc, 0);
    // Four bytes of message id, netfn, cmd and two data bytes.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_GE(msgid_of(seen), 22444u);
    EXPECT_EQ(bytes(seen.begin() + 4, seen.end()), (bytes{0x3A, 0xC4, 0xAB, 0xCD}));
    disconnect_ipmi(fd);
}

TEST(SocketTransport, RefusesEventsAndNoticesAHangUpAtOnce)
{
    fwtest::SandboxRoot root{fwtest::device_folder};
    int calls = 0;
    SeqpacketServer server(root.real("/dev/ipmi0"), [&](const bytes &req) {
        if (++calls == 1)
            return std::vector<bytes>{response(2, msgid_of(req), req[4] | 1, req[5], {0x00})};
        return std::vector<bytes>{bytes{}};
    });
    int fd = connect_ipmi("/dev/ipmi0");
    ASSERT_GE(fd, 0);
    // Id, netfn and cmd all fit this request; the receive type 2 alone makes the answer
    // unacceptable.
    EXPECT_EQ(exchange(fd, 0x08, {}, 0x06).rc, -1);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(fd, 0x08, {}, 0x06).rc, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "a closed peer must not cost the whole time-out";
    disconnect_ipmi(fd);
}

} // namespace
