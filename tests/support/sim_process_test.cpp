// The simulator helper itself: start, talk, read the log, and no process left behind.
#include "sim_process.h"

#include "sandbox_root.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One request datagram on a fresh connection; the answer datagram, or empty after 1 s.
std::vector<uint8_t> exchange(const std::string &device, uint32_t msgid, uint8_t netfn, uint8_t cmd)
{
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv yields one
    // whole answer.
    int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0)
        return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", device.c_str());
    std::vector<uint8_t> answer;
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
        // The message id goes out low byte first: 0x01020304 becomes 04 03 02 01, followed by
        // netfn and cmd, six bytes in all.
        uint8_t req[6] = {static_cast<uint8_t>(msgid),
                          static_cast<uint8_t>(msgid >> 8),
                          static_cast<uint8_t>(msgid >> 16),
                          static_cast<uint8_t>(msgid >> 24),
                          netfn,
                          cmd};
        if (::send(s, req, sizeof(req), 0) == static_cast<ssize_t>(sizeof(req))) {
            pollfd pfd{s, POLLIN, 0};
            // A timeout, a poll error and a closed connection (recv gives 0) all leave the answer
            // empty, so callers cannot tell them apart.
            if (::poll(&pfd, 1, 1000) == 1) {
                uint8_t buf[512];
                ssize_t n = ::recv(s, buf, sizeof(buf), 0);
                if (n > 0)
                    answer.assign(buf, buf + n);
            }
        }
    }
    ::close(s);
    return answer;
}

TEST(SimProcess, StartsAnswersLogsAndIsReaped)
{
    fwtest::SandboxRoot root;
    // Kept outside the inner block because sim is already destroyed when kill probes the pid. A
    // failed start leaves the test at the ASSERT, so kill never receives this -1.
    pid_t pid = -1;
    {
        fwtest::SimProcess sim(root.dir(), R"({"controller": "QBXv1", "nodes": [{}, {}]})");
        ASSERT_TRUE(sim.ok()) << sim.error();
        pid = sim.pid();
        EXPECT_EQ(sim.device(1), root.dir() + "/dev/ipmi1");

        auto answer = exchange(sim.device(0), 0x01020304, 0x3A, 0xC1);
        // Bytes 4 to 7 echo the message id, low byte first, and 0x3B is the request's netfn 0x3A
        // plus one, followed by the same command 0xC1.
        const std::vector<uint8_t> expected = {1, 0,    0,    0,    4,    3,   2,
                                               1, 0x3B, 0xC1, 0x00, 0xA0, 0x00};
        EXPECT_EQ(answer, expected);

        EXPECT_TRUE(sim.control_ok(R"({"cmd": "fault", "node": 1, "action": "no_answer"})"));
        EXPECT_TRUE(exchange(sim.device(1), 7, 0x06, 0x08).empty());
        EXPECT_FALSE(sim.control_ok(R"({"cmd": "no_such_command"})"));

        EXPECT_TRUE(sim.wait_for_events("dropped", 1, "\"reason\": \"fault\""));
        // Waiting in vain for a second drop shows that only the faulted request was dropped, not
        // the first exchange.
        EXPECT_FALSE(sim.wait_for_events("dropped", 2, "", std::chrono::milliseconds(100)));
        auto requests = sim.events("request");
        // The dropped request is logged too, while control commands are not counted as requests.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(fwtest::json_int_field(requests[0], "msgid"), 0x01020304);
        EXPECT_EQ(fwtest::json_int_field(requests[0], "node"), 0);
        EXPECT_EQ(fwtest::json_int_field(requests[1], "node"), 1);
        // exchange sends nothing after cmd, so the logged data is empty.
        EXPECT_EQ(fwtest::json_string_field(requests[1], "data"), "");
        // A key nested in a control command is not a top-level field.
        auto controls = sim.events("control");
        ASSERT_FALSE(controls.empty());
        EXPECT_FALSE(fwtest::json_int_field(controls[0], "node").has_value());
    }
    // The destructor reaped the process and the sockets are gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    // Signal 0 only probes, and a zombie would still be found, so ESRCH means the child was waited
    // for. errno must be read before another call can change it.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(root.dir() + "/dev/ipmi0"));
}

TEST(SimProcess, BadScenarioIsReportedNotHung)
{
    fwtest::SandboxRoot root;
    // The address is not a loopback one, which the simulator refuses.
    fwtest::SimProcess sim(root.dir(), R"({"nodes": [{"qbx_ip": "192.0.2.1"}]})");
    EXPECT_FALSE(sim.ok());
    EXPECT_NE(sim.error().find("loopback"), std::string::npos) << sim.error();
    EXPECT_EQ(sim.stop(), 2);
}

} // namespace
