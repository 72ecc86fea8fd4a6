// The answers to keyboard-interactive logins, shared by every SSH login of the provider (the
// image push and the service-data download).
#pragma once

#include <libssh2.h>

// The answer kbd_callback gives to password prompts. Whoever logs in with kbd_callback fills
// it right before the login; it is a credential and never logged.
extern char passwd[40];

// Puts a password into `passwd` for one keyboard-interactive login and wipes it when the login
// is over, whatever its outcome, so that the credential does not stay in the module's memory.
class kbd_password {
public:
    explicit kbd_password(const char *password);
    ~kbd_password();
    kbd_password(const kbd_password &) = delete;
    kbd_password &operator=(const kbd_password &) = delete;
};

// Answers each prompt that contains "password" in any letter case with a copy of `passwd`;
// other prompts stay empty.
void kbd_callback(const char *name, int name_len, const char *instruction, int instruction_len,
                  int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                  LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
