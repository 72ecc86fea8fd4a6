// The FTP push worker against a real FTP server on loopback.
#include "push_fixture.h"

#include "clock.h"
#include "ftp_push.h"

using namespace push_test;

namespace {

constexpr int ftp_port = 2121;

class FtpPush : public PushTest {};

TEST_F(FtpPush, UploadsIntoRemotePathWithCwdOverPasvAtCappedRate)
{
    start_server(false, ftp_port, {});
    // Twice the rate cap's bytes per second: the upload cannot finish in much under 2 s.
    std::string data = random_bytes(2 * 245760, 1);
    internal_ftp_target t{};
    fill_target(t, ftp_port, make_image(data));

    PushRun r = run_push(t, start_ftp, stop_ftp);
    ASSERT_EQ(r.start_result, 0);
    ASSERT_EQ(r.status, SUCCESS) << server_.output();
    EXPECT_EQ(read_file(server_root() / "upload/fw.img"), data);
    EXPECT_GE(r.seconds, 1.5);

    std::string ev = events();
    size_t cwd = ev.find(R"("cmd": "CWD", "arg": "upload")");
    size_t stor = ev.find(R"("cmd": "STOR", "arg": "fw.img")");
    ASSERT_NE(cwd, std::string::npos) << ev;
    ASSERT_NE(stor, std::string::npos) << ev;
    EXPECT_LT(ev.find(R"("event": "login")"), cwd);
    EXPECT_LT(cwd, stor);
    EXPECT_NE(ev.find(R"("cmd": "PASV")"), std::string::npos);
    EXPECT_EQ(ev.find(R"("cmd": "EPSV")"), std::string::npos);
}

TEST_F(FtpPush, EmptyRemotePathSendsNoDirectoryCommand)
{
    start_server(false, ftp_port, {});
    std::string data = random_bytes(1000, 2);
    internal_ftp_target t{};
    fill_target(t, ftp_port, make_image(data), "", "top level.img");

    PushRun r = run_push(t, start_ftp, stop_ftp);
    ASSERT_EQ(r.status, SUCCESS) << server_.output();
    // The name arrives literally, blank included.
    EXPECT_EQ(read_file(server_root() / "top level.img"), data);
    EXPECT_EQ(events().find(R"("cmd": "CWD")"), std::string::npos);
}

TEST_F(FtpPush, RefusedLoginEndsAfterOneAttempt)
{
    start_server(false, ftp_port, {});
    enable_debug_log();
    internal_ftp_target t{};
    ServerOptions wrong;
    wrong.password = "not-the-password";
    fill_target(t, ftp_port, make_image("abc"), "upload", "fw.img", wrong);

    PushRun r = run_push(t, start_ftp, stop_ftp);
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_EQ(count(events(), R"("event": "login_failed")"), 1u);
    EXPECT_NE(debug_log().find("ERROR Fwupdate:send ftp  curl failed"), std::string::npos);
    EXPECT_FALSE(fs::exists(server_root() / "upload/fw.img"));
}

TEST_F(FtpPush, RefusedConnectionIsTriedTwentyTimesWithPauses)
{
    // No server: every connection attempt is refused.
    fw::clock::ScopedVirtualClock clock;
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, ftp_port, make_image("abc"));

    PushRun r = run_push(t, start_ftp, stop_ftp);
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    auto sleeps = clock->sleeps();
    ASSERT_EQ(sleeps.size(), 20u);
    for (auto s : sleeps)
        EXPECT_EQ(s, std::chrono::milliseconds(300));
    EXPECT_NE(debug_log().find("Fwupdate:send ftp  curl failed"), std::string::npos);
}

// Stops the push from the caller's side during the first pause between attempts.
class StopOnFirstPause : public fw::clock::VirtualClock {
public:
    explicit StopOnFirstPause(internal_ftp_target &t) : t_(t) {}
    void sleep_for(fw::clock::duration d) override
    {
        VirtualClock::sleep_for(d);
        internal_ftp_status expected = RUNNING;
        t_.status.compare_exchange_strong(expected, STOPPED);
    }

private:
    internal_ftp_target &t_;
};

TEST_F(FtpPush, StopRequestBetweenAttemptsEndsWithFailed)
{
    internal_ftp_target t{};
    fill_target(t, ftp_port, make_image("abc"));
    StopOnFirstPause clock(t);
    fw::clock::Clock *prev = fw::clock::install(&clock);

    int rc = start_ftp(&t);
    stop_ftp();
    fw::clock::install(prev);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(t.status, FAILED);
    EXPECT_EQ(clock.sleeps().size(), 1u);
}

TEST_F(FtpPush, MissingLocalFileStillStartsAndReportsFailed)
{
    enable_debug_log();
    internal_ftp_target t{};
    fill_target(t, ftp_port, "/images/absent.bin");
    PushRun r = run_push(t, start_ftp, stop_ftp);
    EXPECT_EQ(r.start_result, 0);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(
        debug_log().find("ERROR Fwupdate:send ftp get the file size of the local file failed"),
        std::string::npos);
}

TEST_F(FtpPush, ServerThatStopsReadingIsGivenUpOnScaledTime)
{
    ASSERT_LT(fw::clock::time_scale(), 0.1) << "runs with a small FWUPDATE_TIME_SCALE";
    ServerOptions o;
    o.stall_after = 64 * 1024;
    start_server(false, ftp_port, o);
    internal_ftp_target t{};
    // Larger than what the socket buffers take, so the stall hits while data is still sent
    // (once everything is sent, libcurl's own fixed wait for the final reply applies).
    fill_target(t, ftp_port, make_image(random_bytes(4 * 1024 * 1024, 3)));

    PushRun r = run_push(t, start_ftp, stop_ftp);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_NE(events().find(R"("event": "stalled")"), std::string::npos);
    // Unscaled, the 60-second low-speed limit alone would take longer than this.
    EXPECT_LT(r.seconds, 45.0);
}

// A worker that the caller never joined is reclaimed by the next start; repeated pushes
// leave no thread and no descriptor behind.
TEST_F(FtpPush, WorkersAndDescriptorsAreReclaimed)
{
    start_server(false, ftp_port, {});
    std::string image = make_image("abc");
    internal_ftp_target warmup{};
    fill_target(warmup, ftp_port, image);
    ASSERT_EQ(run_push(warmup, start_ftp, stop_ftp).status, SUCCESS);

    size_t threads = thread_count();
    size_t fds = open_descriptor_count();
    internal_ftp_target first{}, second{};
    fill_target(first, ftp_port, "/images/absent.bin");
    fill_target(second, ftp_port, image);
    ASSERT_EQ(start_ftp(&first), 0);
    while (first.status == RUNNING)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(start_ftp(&second), 0); // no stop_ftp for the first worker
    stop_ftp();
    EXPECT_EQ(first.status, FAILED);
    EXPECT_EQ(second.status, SUCCESS);
    EXPECT_EQ(thread_count_within(threads), threads);
    EXPECT_EQ(open_descriptor_count(), fds);
    stop_ftp(); // nothing left to join
}

// A peer that takes the connection but never greets is bounded by the connect time-out,
// which covers the login, and is not retried like a refused connection.
TEST_F(FtpPush, SilentServerIsGivenUpOnScaledTime)
{
    ServerOptions silent;
    silent.silent = true;
    start_server(true, ftp_port, silent); // the SFTP server's silent mode: TCP only
    internal_ftp_target t{};
    fill_target(t, ftp_port, make_image("abc"));
    PushRun r = run_push(t, start_ftp, stop_ftp);
    EXPECT_EQ(r.status, FAILED);
    EXPECT_LT(r.seconds, 15.0);
    EXPECT_EQ(count(events(), R"("event": "silent_connection")"), 1u);
}

TEST_F(FtpPush, StartSignalComesBeforeTheUploadEnds)
{
    start_server(false, ftp_port, {});
    internal_ftp_target t{};
    fill_target(t, ftp_port, make_image(random_bytes(245760, 4)));
    ASSERT_EQ(start_ftp(&t), 0);
    EXPECT_EQ(t.status, RUNNING);
    stop_ftp();
    EXPECT_EQ(t.status, SUCCESS);
}

} // namespace
