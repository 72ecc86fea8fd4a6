// The one SSH login of the provider against the SFTP server on loopback: which method it
// takes, what each refusal is, that a password too long for the keyboard-interactive answer is
// never sent cut, and that the answer is wiped whatever the outcome.
#include "push_fixture.h"

#include <algorithm>
#include <string>

#include "ssh/kbd_answers.h"
#include "ssh/login.h"
#include "ssh/session.h"

using namespace push_test;

namespace {

constexpr int sftp_port = 2222;

enum class given { right, wrong };

struct LoginCase {
    const char *name;
    const char *methods;  // offered by the server, comma-separated
    const char *password; // the server's, and the one given when `right`
    given answer;
    ssh_login_result result;
    const char *event;    // what the server must have seen, or nullptr
    const char *no_event; // what it must not have seen, or nullptr
};

class SshLogin : public PushTest {};

TEST_F(SshLogin, MethodsRefusalsAndTheAnswerBuffer)
{
    const char *pw = "Pw-7fq2Lx9Rk";
    const std::string long_pw(sizeof passwd, 'L'); // one more than the answer holds
    using r = ssh_login_result;
    const LoginCase cases[] = {
        {"password offered", "keyboard-interactive,password", pw, given::right, r::ok,
         R"("method": "password")", "kbdint_answers"},
        {"keyboard-interactive only", "keyboard-interactive", pw, given::right, r::ok,
         R"("answers": ["password"])", nullptr},
        {"wrong password", "password", pw, given::wrong, r::password_refused, R"("login_failed")",
         nullptr},
        {"wrong keyboard answer", "keyboard-interactive", pw, given::wrong, r::keyboard_refused,
         R"("answers": ["wrong"])", nullptr},
        // Cut to what the answer holds, it would be another password: it is not sent at all.
        {"password too long for the answer", "keyboard-interactive", long_pw.c_str(), given::right,
         r::keyboard_refused, nullptr, "kbdint_answers"},
        {"no method of ours", "publickey", pw, given::right, r::no_method, nullptr,
         "kbdint_answers"},
    };
    for (const LoginCase &c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o;
        o.methods = {c.methods};
        o.password = c.password;
        o.prompts = {"Password:"};
        start_server(true, sftp_port, o);

        ssh_library library;
        ASSERT_TRUE(library.ok());
        ssh_session session(library);
        ASSERT_TRUE(session.ok());
        ASSERT_TRUE(session.handshake(
            connect_within_call_limit(address_.c_str(), std::to_string(sftp_port).c_str())));
        const char *password = c.answer == given::right ? c.password : "guessed-wrong";
        EXPECT_EQ(ssh_log_in(session, o.user.c_str(), password), c.result);
        EXPECT_TRUE(std::all_of(std::begin(passwd), std::end(passwd), [](char x) { return !x; }))
            << "the answer stays in memory after the login";
        EXPECT_FALSE(session.dead()) << "a refusal is no failure of the link";
        session.close();
        ASSERT_TRUE(wait_for_event(R"("by_application": true)")) << events();
        if (c.event != nullptr) {
            EXPECT_NE(events().find(c.event), std::string::npos) << events();
        }
        if (c.no_event != nullptr) {
            EXPECT_EQ(events().find(c.no_event), std::string::npos) << events();
        }
    }
}

} // namespace
