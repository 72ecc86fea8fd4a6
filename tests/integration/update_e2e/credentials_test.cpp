// Full updates with the debug log on: neither the upload password nor the "upload_creds"
// value reaches the log, standard output or standard error.
#include "e2e_fixture.h"

namespace {

using e2e::UpdateTest;

struct CredCase {
    const char *name;
    // boot() replaces @IP0@ in this text with the test's own address before the simulator gets it.
    const char *scenario;
    // Has to be the same text as the password inside the scenario, because the searches look for
    // this copy.
    const char *password;
    const char *port;
    const char *server_event; // what the server records of the login
};

// Lets GoogleTest print the case by its name in failure messages instead of dumping the bytes of
// the struct.
std::ostream &operator<<(std::ostream &os, const CredCase &c)
{
    return os << c.name;
}

class NoCredentials : public UpdateTest, public ::testing::WithParamInterface<CredCase> {};

TEST_P(NoCredentials, NeverShown)
{
    const CredCase &c = GetParam();
    boot(c.scenario);
    const std::string payload = "/var/tmp/fw/image.bin";
    write_payload(payload, "bios");

    // Capturing starts only after boot(), which captures standard output itself while loading the
    // provider; GoogleTest allows one capture per stream at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = install(payload);
    // Waiting inside the capture also covers what the job's own thread prints after install() has
    // returned.
    auto end = wait_job(job_id(r));
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // Checked only after both captures have ended, since a fatal failure returns at once and would
    // leave the streams redirected.
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    EXPECT_EQ(end.code, 0) << end.text;

    // The ftp case gives "fwuser:Ftp-S3cret-71:21".
    const std::string creds = std::string("fwuser:") + c.password + ":" + c.port;
    const std::string log = root.read("/tmp/ZYLQBXLog.log");
    // An empty log would pass every search below without proving anything.
    ASSERT_FALSE(log.empty());
    for (const std::string *text :
         std::vector<const std::string *>{&log, &out, &err, &provider_stdout}) {
        EXPECT_EQ(text->find(c.password), std::string::npos) << *text;
        EXPECT_EQ(text->find(creds), std::string::npos);
    }
    // Exactly one matching login shows that the password was really used, so its absence from the
    // output means something.
    EXPECT_EQ(count_events("upload", c.server_event), 1) << c.server_event;
    expect_clean(payload);
}

// The lambda at the end turns the case name into the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pushes, NoCredentials,
    ::testing::Values(
        CredCase{"ftp",
                 R"({"controller": "QBXv1", "nodes": [{"qbx_ip": "@IP0@",
                     "upload": {"ftp": {"port": 21, "password": "Ftp-S3cret-71"}}}]})",
                 "Ftp-S3cret-71", "21", "\"server\": \"ftp\", \"event\": \"login\""},
        CredCase{"sftp_password",
                 R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@",
                     "upload": {"sftp": {"port": 22, "password": "Sftp-Pw-5521",
                                         "methods": ["publickey", "keyboard-interactive", "password"]}}}]})",
                 "Sftp-Pw-5521", "22",
                 "\"event\": \"login\", \"user\": \"fwuser\", \"method\": \"password\""},
        // A prompt naming the password in capitals is answered, the other stays empty.
        CredCase{"sftp_keyboard_interactive",
                 R"({"secure_mode": "yes", "nodes": [{"qbx_ip": "@IP0@",
                     "upload": {"sftp": {"port": 22, "password": "Kbd-Pw-8843",
                                         "methods": ["keyboard-interactive"],
                                         "prompts": ["PASSWORD for fwuser: ", "One-time code: "]}}}]})",
                 "Kbd-Pw-8843", "22", "\"answers\": [\"password\", \"empty\"]"}),
    [](const ::testing::TestParamInfo<CredCase> &i) { return std::string(i.param.name); });

} // namespace
