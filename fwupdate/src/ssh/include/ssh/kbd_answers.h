// The answers to keyboard-interactive logins, shared by every SSH login of the provider (the
// image push and the service-data download).
#pragma once

#include <libssh2.h>

// The answer kbd_callback gives to password prompts. Whoever logs in with kbd_callback fills
// it right before the login; it is a credential and never logged.
extern char passwd[40];

// Answers each prompt that contains "password" in any letter case with a copy of `passwd`;
// other prompts stay empty.
void kbd_callback(const char *name, int name_len, const char *instruction, int instruction_len,
                  int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                  LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
