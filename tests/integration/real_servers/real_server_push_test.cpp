// Today's push workers against servers that no one here wrote: OpenSSH's sshd and vsftpd
// from Debian's packages, on loopback addresses of the test.
#include "real_server_fixture.h"

#include "ftp_push.h"
#include "sftp_push.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace realsrv_test;

namespace {

// The push's own 60 seconds on the scaled clock, and a margin of a few real seconds for what
// does not scale: the kernel's buffers that still take data at the FTP rate cap after the
// server stopped, and libcurl's once-a-second look at a transfer that does not move. One more
// wait of a 60-second limit overshoots it at any scale.
fw::clock::duration stopped_server_limit()
{
    const auto margin = std::chrono::duration<double>(3.0 / fw::clock::time_scale());
    return std::chrono::seconds(60) + std::chrono::duration_cast<fw::clock::duration>(margin);
}

struct SftpLoginCase {
    const char *name;
    bool password_offered;
    bool keyboard_interactive_offered;
    bool right_password;
    const char *server_log; // what sshd says about the login
};

void PrintTo(const SftpLoginCase &c, std::ostream *os)
{
    *os << c.name;
}

class SftpLogin : public RealServerTest, public ::testing::WithParamInterface<SftpLoginCase> {};

// The push prefers the password method; offered keyboard-interactive alone it answers the
// PAM prompt with the password.
TEST_P(SftpLogin, LogsInAndWritesIntoTheUploadFolder)
{
    const SftpLoginCase &c = GetParam();
    realsrv::SshdOptions o;
    o.password = c.password_offered;
    o.keyboard_interactive = c.keyboard_interactive_offered;
    ASSERT_NO_FATAL_FAILURE(start_sshd(o));
    // Across several of the push's 102,400-byte chunks, the last one partial.
    std::string data = pattern_bytes(3 * 102400 + 1234, 1);
    internal_ftp_target t{};
    fill_target(t, sshd_->address(), sftp_port, make_image(data), "fw.img",
                c.right_password ? "" : "not-the-password");

    internal_ftp_status status = run_push(t, start_sftp, stop_sftp);
    // sshd's privileged process may write its verdict after the client has heard it.
    const std::string verdict = std::string(c.server_log) + " for " + account_.user;
    EXPECT_TRUE(wait_until([&] { return sshd_->log().find(verdict) != std::string::npos; }, 10s))
        << sshd_->log();
    std::string log = sshd_->log();
    const fs::path stored = sshd_->upload_dir() / "fw.img";
    if (!c.right_password) {
        EXPECT_EQ(status, FAILED);
        EXPECT_FALSE(fs::exists(stored));
        return;
    }
    ASSERT_EQ(status, SUCCESS) << log;
    EXPECT_EQ(realsrv::read_file(stored), data);
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, account_.uid);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SftpLogin,
    ::testing::Values(SftpLoginCase{"Password", true, true, true, "Accepted password"},
                      SftpLoginCase{"KeyboardInteractiveThroughPam", false, true, true,
                                    "Accepted keyboard-interactive/pam"},
                      SftpLoginCase{"WrongPassword", true, true, false, "Failed password"},
                      SftpLoginCase{"WrongKeyboardInteractive", false, true, false,
                                    "Failed keyboard-interactive/pam"}),
    [](const auto &info) { return std::string(info.param.name); });

using SftpPushReal = RealServerTest;

TEST_F(SftpPushReal, ChangedHostKeyIsRefusedBeforeAnyAuthentication)
{
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    internal_ftp_target first{};
    fill_target(first, sshd_->address(), sftp_port, make_image("first"), "first.img");
    ASSERT_EQ(run_push(first, start_sftp, stop_sftp), SUCCESS) << sshd_->log();

    // The same address comes back with another key.
    std::string error;
    ASSERT_TRUE(sshd_->new_host_key(error)) << error;
    const std::string address = sshd_->address();
    ASSERT_EQ(sshd_->start(address, sftp_port, {}, error), realsrv::Ready::yes) << error;
    const size_t before = sshd_->log().size();
    internal_ftp_target second{};
    fill_target(second, address, sftp_port, make_image("second", "second.bin"), "second.img");
    EXPECT_EQ(run_push(second, start_sftp, stop_sftp), FAILED);
    EXPECT_FALSE(fs::exists(sshd_->upload_dir() / "second.img"));

    // sshd writes its lines of the connection after the push has returned: read the log once
    // it tells the connection's end.
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        log = sshd_->log();
        log.erase(0, std::min(before, log.size())); // the second connection's lines
        const bool ended = log.find("Connection closed by") != std::string::npos ||
                           log.find("Received disconnect from") != std::string::npos ||
                           log.find("Disconnected from") != std::string::npos;
        if ((log.find("KEX done") != std::string::npos && ended) ||
            std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The push got as far as the key exchange, and then asked for nothing: not even the
    // method list, let alone a password.
    EXPECT_NE(log.find("KEX done"), std::string::npos) << log;
    EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
    EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
}

// The write that the stopped server never answers ends at the call limit; the close, the SFTP
// shutdown and the disconnect then must not wait out their own limits on the dead link.
TEST_F(SftpPushReal, StoppedServerFailsWithinTheLimit)
{
    ASSERT_NO_FATAL_FAILURE(start_sshd());
    internal_ftp_target t{};
    fill_target(t, sshd_->address(), sftp_port, make_image(pattern_bytes(128 << 20, 2)));
    auto took = push_into_stopped_server(*sshd_, t, start_sftp, stop_sftp, 4 << 20);
    EXPECT_EQ(t.status, FAILED);
    EXPECT_LE(took, stopped_server_limit())
        << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s (scaled)";
}

using FtpPushReal = RealServerTest;

TEST_F(FtpPushReal, LogsInChangesIntoTheUploadFolderAndStoresOverPasv)
{
    ASSERT_NO_FATAL_FAILURE(start_vsftpd());
    std::string data = pattern_bytes(300000, 3);
    internal_ftp_target t{};
    fill_target(t, vsftpd_->address(), ftp_port, make_image(data));
    ASSERT_EQ(run_push(t, start_ftp, stop_ftp), SUCCESS) << vsftpd_->log();
    EXPECT_EQ(realsrv::read_file(vsftpd_->upload_dir() / "fw.img"), data);

    std::string log = vsftpd_->log();
    size_t login = log.find("OK LOGIN");
    size_t cwd = log.find("\"CWD upload\"");
    size_t pasv = log.find("\"PASV\"");
    size_t stor = log.find("\"STOR fw.img\"");
    size_t stored = log.find("OK UPLOAD: Client \"127.0.0.1\", \"/upload/fw.img\", 300000 bytes");
    ASSERT_NE(login, std::string::npos) << log;
    ASSERT_NE(stored, std::string::npos) << log;
    EXPECT_LT(login, cwd);
    EXPECT_LT(cwd, stor);
    EXPECT_LT(pasv, stor);
    EXPECT_LT(stor, stored);
    EXPECT_EQ(log.find("EPSV"), std::string::npos);
}

TEST_F(FtpPushReal, WrongPasswordFailsAfterOneLogin)
{
    ASSERT_NO_FATAL_FAILURE(start_vsftpd());
    internal_ftp_target t{};
    fill_target(t, vsftpd_->address(), ftp_port, make_image("abc"), "fw.img", "not-the-password");
    EXPECT_EQ(run_push(t, start_ftp, stop_ftp), FAILED);
    std::string log = vsftpd_->log();
    size_t first = log.find("FAIL LOGIN");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("FAIL LOGIN", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("OK LOGIN"), std::string::npos);
    EXPECT_FALSE(fs::exists(vsftpd_->upload_dir() / "fw.img"));
}

// The stall is counted from the last byte the kernel took, so the kernel must not take
// megabytes (an autotuned send buffer holds seconds of the rate cap) after the server stopped.
TEST_F(FtpPushReal, StoppedServerFailsWithinTheLimit)
{
    ASSERT_NO_FATAL_FAILURE(start_vsftpd());
    internal_ftp_target t{};
    // Over 30 s at the push's rate cap: still sending when the server stops.
    fill_target(t, vsftpd_->address(), ftp_port, make_image(pattern_bytes(8 << 20, 4)));
    auto took = push_into_stopped_server(*vsftpd_, t, start_ftp, stop_ftp, 100000);
    EXPECT_EQ(t.status, FAILED);
    EXPECT_LE(took, stopped_server_limit())
        << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s (scaled)";
}

// An empty image and one of exactly one copy block arrive byte for byte, by either push.
class EdgeSizes : public RealServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EdgeSizes, ArriveByteIdentical)
{
    const bool sftp = GetParam();
    if (sftp)
        ASSERT_NO_FATAL_FAILURE(start_sshd());
    else
        ASSERT_NO_FATAL_FAILURE(start_vsftpd());
    for (size_t size : {size_t{0}, size_t{102400}}) {
        std::string data = pattern_bytes(size, size + 5);
        std::string name = "edge" + std::to_string(size) + ".img";
        internal_ftp_target t{};
        if (sftp)
            fill_target(t, sshd_->address(), sftp_port, make_image(data, name), name);
        else
            fill_target(t, vsftpd_->address(), ftp_port, make_image(data, name), name);
        ASSERT_EQ(sftp ? run_push(t, start_sftp, stop_sftp) : run_push(t, start_ftp, stop_ftp),
                  SUCCESS)
            << size;
        fs::path stored = (sftp ? sshd_->upload_dir() : vsftpd_->upload_dir()) / name;
        ASSERT_TRUE(fs::exists(stored)) << size;
        EXPECT_EQ(realsrv::read_file(stored), data) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Pushes, EdgeSizes, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Sftp" : "Ftp"; });

} // namespace
