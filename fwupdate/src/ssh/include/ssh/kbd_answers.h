// The answers to keyboard-interactive logins, given by the one SSH login of the provider (used by
// the image push and the service-data download).
#pragma once

#include <libssh2.h>

// The answer kbd_callback gives to password prompts. The SSH login (ssh/login.h) fills it
// right before a keyboard-interactive login and wipes it when that login is over; nothing else
// writes it. It is a credential and never logged.
extern char passwd[40];

// Answers each prompt that contains "password" in any letter case with a copy of `passwd`;
// other prompts stay empty.
void kbd_callback(const char *name, int name_len, const char *instruction, int instruction_len,
                  int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                  LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);
