// With the debug log on, no push may leave a password or the QBX's credential text in the
// log, on standard output or on standard error.
#include "push_fixture.h"

#include "ftp_push.h"
#include "sftp_push.h"

using namespace push_test;

namespace {

// Sends standard output and standard error to files for the lifetime of the guard.
class OutputCapture {
public:
    explicit OutputCapture(const fs::path &dir) : dir_(dir)
    {
        // Text buffered before the switch belongs to the real output; unflushed, it would end up
        // in the capture file.
        fflush(stdout);
        fflush(stderr);
        for (int fd : {1, 2}) {
            // Descriptors 1 and 2 use slots 0 and 1. The duplicate keeps the original open while
            // dup2 replaces it.
            saved_[fd - 1] = dup(fd);
            int f = open(path(fd).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(f, fd);
            close(f);
        }
    }
    ~OutputCapture() { restore(); }
    // Called early by the test and again by the destructor. A restored slot is set to -1, so the
    // second call changes no descriptor.
    void restore()
    {
        // Must come before the switch back, or text still in the buffers would miss the capture
        // file and a leaked password could go unnoticed.
        fflush(stdout);
        fflush(stderr);
        for (int fd : {1, 2}) {
            if (saved_[fd - 1] >= 0) {
                dup2(saved_[fd - 1], fd);
                close(saved_[fd - 1]);
                saved_[fd - 1] = -1;
            }
        }
    }
    fs::path path(int fd) const { return dir_ / (fd == 1 ? "stdout.txt" : "stderr.txt"); }

private:
    fs::path dir_;
    int saved_[2] = {-1, -1};
};

class NoCredentials : public PushTest {};

TEST_F(NoCredentials, NotInLogStdoutOrStderrAfterFtpAndSftpPushes)
{
    enable_debug_log();
    ServerOptions o;
    o.password = "Zq8-vault-Pw41";
    const std::string creds_text = o.user + ":" + o.password; // as the QBX hands it out
    std::string image = make_image(random_bytes(20000, 8));

    OutputCapture capture(dir_);
    start_server(false, 2121, o);
    internal_ftp_target ftp{};
    fill_target(ftp, 2121, image, "upload", "fw.img", o);
    EXPECT_EQ(run_push(ftp, start_ftp, stop_ftp).status, SUCCESS);

    start_server(true, 2222, o);
    internal_ftp_target by_password{};
    fill_target(by_password, 2222, image, "upload", "fw.img", o);
    EXPECT_EQ(run_push(by_password, start_sftp, stop_sftp).status, SUCCESS);

    ServerOptions kbd = o;
    // With this as the only method offered, the password has to travel as the answer to a prompt.
    kbd.methods = {"keyboard-interactive"};
    kbd.prompts = {"Password:"};
    start_server(true, 2222, kbd);
    internal_ftp_target by_prompt{};
    fill_target(by_prompt, 2222, image, "upload", "fw.img", kbd);
    EXPECT_EQ(run_push(by_prompt, start_sftp, stop_sftp).status, SUCCESS);

    // A refused login takes the error paths too.
    ServerOptions wrong = o;
    // Differs from the accepted password in its last character only. The server from the previous
    // push is still running and refuses it.
    wrong.password = "Zq8-vault-Pw42";
    internal_ftp_target refused{};
    fill_target(refused, 2222, image, "upload", "fw.img", wrong);
    EXPECT_EQ(run_push(refused, start_sftp, stop_sftp).status, FAILED);
    // The files are complete from here on, and failure messages of the checks below reach the real
    // output again.
    capture.restore();

    std::string log = debug_log();
    // An empty log would pass the search below without proving anything, so both workers must have
    // written to it.
    ASSERT_NE(log.find("Fwupdate:send ftp enter"), std::string::npos) << "the log was on";
    ASSERT_NE(log.find("send sftp enter"), std::string::npos);
    for (const auto &[what, text] : {std::pair<std::string, std::string>{"log", log},
                                     {"stdout", read_file(capture.path(1))},
                                     {"stderr", read_file(capture.path(2))}}) {
        for (const std::string &secret : {o.password, wrong.password, creds_text}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << what;
        }
    }
}

} // namespace
