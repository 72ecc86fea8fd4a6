#include "ssh/login.h"

#include <cstdio>
#include <cstring>
#include <string.h>

#include "debug_log.h"
#include "ssh/kbd_answers.h"

namespace {

// Puts the password into `passwd` for one keyboard-interactive login and wipes it when the
// login is over, so that the credential does not stay in the module's memory. A password that
// does not fit is not taken: cut, it would be another password.
class kbd_password {
public:
    explicit kbd_password(const char *password) : fits_(strlen(password) < sizeof passwd)
    {
        if (fits_)
            snprintf(passwd, sizeof passwd, "%s", password);
    }
    ~kbd_password() { explicit_bzero(passwd, sizeof passwd); }
    kbd_password(const kbd_password &) = delete;
    kbd_password &operator=(const kbd_password &) = delete;
    bool fits() const { return fits_; }

private:
    bool fits_;
};

ssh_login_result failed(ssh_session &session, ssh_login_result why)
{
    session.dead(); // takes note of a failure on the link
    return why;
}

} // namespace

ssh_login_result ssh_log_in(ssh_session &session, const char *user, const char *password)
{
    LIBSSH2_SESSION *s = session.get();
    const unsigned user_len = static_cast<unsigned>(strlen(user));
    char *methods = libssh2_userauth_list(s, user, user_len);
    fw_log(FW_DEBUG, "Authentication methods: %s\n", methods != nullptr ? methods : "");
    if (methods == nullptr) {
        // No list means either an error or a server that let us in without credentials.
        if (libssh2_userauth_authenticated(s))
            return ssh_login_result::ok;
        return failed(session, ssh_login_result::no_method);
    }
    if (strstr(methods, "password") != nullptr) {
        if (libssh2_userauth_password_ex(s, user, user_len, password,
                                         static_cast<unsigned>(strlen(password)), nullptr) == 0)
            return ssh_login_result::ok;
        return failed(session, ssh_login_result::password_refused);
    }
    if (strstr(methods, "keyboard-interactive") != nullptr) {
        kbd_password answer(password);
        if (answer.fits() &&
            libssh2_userauth_keyboard_interactive_ex(s, user, user_len, kbd_callback) == 0)
            return ssh_login_result::ok;
        return failed(session, ssh_login_result::keyboard_refused);
    }
    return ssh_login_result::no_method;
}
