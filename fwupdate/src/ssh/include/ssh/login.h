// The login of every SSH user of the provider (the image push, the service-data download): the
// choice of method, the password and the keyboard-interactive answers.
#pragma once

#include "ssh/session.h"

enum class ssh_login_result {
    ok,               // logged in, or the server let us in without credentials
    no_method,        // the server offers neither method, or gave no list and let us in not
    password_refused, // the password method failed
    keyboard_refused, // keyboard-interactive failed, or the password does not fit its answer
};

// Logs in as `user` on the established session: by password when the server offers it, else
// keyboard-interactive, answering its password prompts with `password`. The methods offered are
// logged (the password never is). The copy of the password that the keyboard-interactive
// answers read is wiped when that login is over, whatever its outcome. A failure on the link
// leaves the session dead, so that its owner does not wait for graceful closes.
ssh_login_result ssh_log_in(ssh_session &session, const char *user, const char *password);
