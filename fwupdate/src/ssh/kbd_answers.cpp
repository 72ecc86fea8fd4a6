#include "ssh/kbd_answers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "debug_log.h"
#include "ssh/session.h"

char passwd[40];

namespace {

constexpr size_t prompt_size = 50;

// The text needs no terminator, as len bounds the search. "Password:" has 9 characters, so starts
// 0 and 1 are possible; under 8 characters there is none.
bool contains_password(const char *text, size_t len)
{
    static const char word[] = "password";
    const size_t wlen = sizeof word - 1;
    for (size_t i = 0; i + wlen <= len; ++i)
        if (strncasecmp(text + i, word, wlen) == 0)
            return true;
    return false;
}

} // namespace

void kbd_callback(const char *name, int name_len, const char *instruction, int instruction_len,
                  int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                  LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract)
{
    for (int i = 0; i < num_prompts; ++i) {
        const char *text = reinterpret_cast<const char *>(prompts[i].text);
        size_t len = text != nullptr ? prompts[i].length : 0;
        char prompt[prompt_size];
        // The precision caps the read at 49 characters and at len, as the prompt need not be
        // terminated.
        snprintf(prompt, sizeof prompt, "%.*s",
                 static_cast<int>(len < prompt_size ? len : prompt_size - 1),
                 text != nullptr ? text : "");
        fw_log(FW_DEBUG, "auth prompt %d: %s", i, prompt);
        // The whole prompt counts, not only what fits the logged copy.
        if (text != nullptr && contains_password(text, len)) {
            size_t plen = strnlen(passwd, sizeof passwd);
            // libssh2 releases each answer with the session's free.
            char *answer = static_cast<char *>(ssh_session_alloc(plen + 1, abstract));
            if (answer == nullptr)
                continue;
            memcpy(answer, passwd, plen);
            // The terminator is not counted in the length handed to libssh2.
            answer[plen] = '\0';
            responses[i].text = answer;
            responses[i].length = static_cast<unsigned>(plen);
        }
    }
}
