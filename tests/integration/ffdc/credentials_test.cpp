// Collections with the debug log on: the FFDC login the QBX hands out reaches neither the log,
// standard output, standard error nor the simulator's event log, over HTTP and SFTP (password
// and keyboard-interactive logins).
#include <fstream>
#include <iterator>

#include "ffdc_fixture.h"

namespace {

using ffdc_e2e::FfdcTest;

struct CredCase {
    const char *name;
    const char *scenario;
    const char *server_event; // what the server records of the login
};

std::ostream &operator<<(std::ostream &os, const CredCase &c)
{
    return os << c.name;
}

constexpr char kUser[] = "Ffdc-Login-4417";
constexpr char kPassword[] = "Ffdc-Secret-9931";

class NoLoginShown : public FfdcTest, public ::testing::WithParamInterface<CredCase> {};

TEST_P(NoLoginShown, InAnyOutput)
{
    const CredCase &c = GetParam();
    boot(c.scenario);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto sync = get_ffdc(true);
    auto job = get_ffdc(false);
    auto end = wait_job(job_id(job));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sync.return_value.u, 0u);
    EXPECT_EQ(end.code, 0);

    std::string events;
    {
        std::ifstream in(sim->event_log_path());
        events.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string log = root.log();
    ASSERT_FALSE(log.empty());
    ASSERT_FALSE(events.empty());
    for (const std::string *text :
         std::vector<const std::string *>{&log, &out, &err, &provider_stdout, &events}) {
        EXPECT_EQ(text->find(kPassword), std::string::npos) << *text;
        EXPECT_EQ(text->find(kUser), std::string::npos) << *text;
    }
    EXPECT_EQ(count_events("ffdc", c.server_event), 2) << c.server_event;
    expect_clean();
}

INSTANTIATE_TEST_SUITE_P(
    Ffdc, NoLoginShown,
    ::testing::Values(
        CredCase{"http",
                 R"({"controller": "QBXv1", "ffdc": {"sftp_user": "Ffdc-Login-4417",
                     "sftp_password": "Ffdc-Secret-9931"},
                     "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"http": {"port": 80}}}]})",
                 "\"event\": \"request\", \"method\": \"GET\""},
        CredCase{"sftp_password",
                 R"({"controller": "QBXv2", "ffdc": {"sftp_user": "Ffdc-Login-4417",
                     "sftp_password": "Ffdc-Secret-9931"},
                     "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"sftp": {"port": 115,
                     "methods": ["publickey", "keyboard-interactive", "password"]}}}]})",
                 "\"event\": \"login\", \"method\": \"password\""},
        // Only keyboard-interactive: the prompt naming the password in capitals is answered
        // with the QBX's password, the other stays empty.
        CredCase{"sftp_keyboard_interactive",
                 R"({"controller": "QBXv2", "ffdc": {"sftp_user": "Ffdc-Login-4417",
                     "sftp_password": "Ffdc-Secret-9931"},
                     "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"sftp": {"port": 115,
                     "methods": ["keyboard-interactive"],
                     "prompts": ["PASSWORD for the archive: ", "One-time code: "]}}}]})",
                 "\"answers\": [\"password\", \"empty\"]"}),
    [](const ::testing::TestParamInfo<CredCase> &i) { return std::string(i.param.name); });

} // namespace
