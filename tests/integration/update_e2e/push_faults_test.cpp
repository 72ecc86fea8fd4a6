// Push faults through the real provider and the simulator: a port from "upload_creds" that
// names another host, and a payload that changes while it is pushed.
#include "e2e_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "owners.h"

namespace {

using e2e::UpdateTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char *const ftp_node = R"("nodes": [{"qbx_ip": "@IP0@", "upload": {"ftp": {"port": 21}}}])";

class PushFaults : public UpdateTest {
protected:
    void boot_ftp(const std::string &flash)
    {
        boot(std::string("{") + ftp_node + ", \"flash\": " + flash + "}");
    }
};

// A listener on port 21 of an address that "127.N" (N < 10000) names, so that a port field of
// "@127.N" fits the 9 characters the record takes. N comes from this tree's node address, and
// moves on while the address is taken.
struct OtherHost {
    fw::unique_fd fd;
    std::string shorthand;

    explicit OtherHost(const std::string &seed)
    {
        unsigned h = 2166136261u;
        for (unsigned char c : seed)
            h = (h ^ c) * 16777619u;
        for (unsigned i = 0; i < 32 && !fd.valid(); ++i) {
            unsigned n = 1000 + (h + i * 7919) % 9000;
            fw::unique_fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            sin.sin_port = htons(21);
            sin.sin_addr.s_addr = htonl((127u << 24) | n);
            if (bind(s.get(), reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 &&
                listen(s.get(), 16) == 0) {
                fd = std::move(s);
                shorthand = "127." + std::to_string(n);
            }
        }
    }

    // A connection that reached the listener (the kernel completes it without an accept).
    bool reached()
    {
        fw::unique_fd c(accept(fd.get(), nullptr, nullptr));
        return c.valid();
    }
};

TEST_F(PushFaults, AnFtpPortThatNamesAnotherHostIsRefused)
{
    OtherHost other(qbx_ip());
    ASSERT_TRUE(other.fd.valid()) << "no free address for the other host";
    const std::string port = "@" + other.shorthand;
    ASSERT_LE(port.size(), 9u);
    boot_ftp(R"({"info": {"upload_creds": "fwuser:fwpass:)" + port + R"("}})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");

    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    auto end = wait_job(job_id(r), 120s);
    EXPECT_EQ(end.code, 0x2a) << end.text;
    EXPECT_FALSE(other.reached()) << "the push went to " << other.shorthand;
    EXPECT_GE(log_count("Fwupdate:send ftp  port is not a number from 1 to 65535"), 1);
    EXPECT_TRUE(uploaded().empty());
    expect_clean(payload);
}

struct ChangeCase {
    const char *name;
    bool sftp;
    bool cut; // cut to half its size, or grown by a block
};

std::ostream &operator<<(std::ostream &os, const ChangeCase &c)
{
    return os << c.name;
}

class PayloadChange : public PushFaults, public ::testing::WithParamInterface<ChangeCase> {};

// The payload changes once, after the first bytes arrived. The attempt that was pushing it
// fails before the QBX is told the upload ended; the next attempt announces and pushes the
// file as it is now. So every upload end the QBX saw came after exactly the announced bytes.
// The QBX here counts progress by its queries, as one that does not count the bytes would.
TEST_P(PayloadChange, TheAttemptFailsAndNoUploadEndsShortOrLong)
{
    const ChangeCase &c = GetParam();
    const char *nodes =
        c.sftp
            ? R"("secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}])"
            : ftp_node;
    boot(std::string("{") + nodes +
         R"(, "flash": {"upload_driver": "queries", "queries": {"uploading": 10}}})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    // The FTP push is held to its rate cap, so it is still sending when the file changes; the
    // SFTP push needs a file large enough to outlast the change.
    write_payload(payload, "qbx2", c.sftp ? (96u << 20) : (768u << 10));
    const std::string real = root.real(payload);
    const auto full = fs::file_size(real);

    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    ASSERT_TRUE(sim->wait_for_events("upload", 1, "\"bytes\""));
    if (c.cut) {
        ASSERT_EQ(truncate(real.c_str(), static_cast<off_t>(full / 2)), 0);
    } else {
        std::ofstream(real, std::ios::binary | std::ios::app) << std::string(4096, 'x');
    }
    auto end = wait_job(job_id(r), 200s);
    EXPECT_EQ(end.code, 0) << end.text;

    int ends = 0;
    for (const auto &l : sim->events("transaction")) {
        if (l.find("\"upload_end\"") == std::string::npos)
            continue;
        ++ends;
        EXPECT_EQ(fwtest::json_int_field(l, "received"), fwtest::json_int_field(l, "size")) << l;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_GE(flash_requests("create_transaction").size(), 2u); // the changed attempt and the next
    expect_clean(payload);
}

INSTANTIATE_TEST_SUITE_P(
    Pushes, PayloadChange,
    ::testing::Values(ChangeCase{"ftp_cut", false, true}, ChangeCase{"ftp_grown", false, false},
                      ChangeCase{"sftp_cut", true, true}, ChangeCase{"sftp_grown", true, false}),
    [](const ::testing::TestParamInfo<ChangeCase> &i) { return std::string(i.param.name); });

} // namespace
