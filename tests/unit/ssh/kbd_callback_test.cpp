// The keyboard-interactive answers: password prompts get `passwd`, others stay empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssh/kbd_answers.h"

namespace {

// All prompts go through a single call, so the test also shows that each answer lands at the index
// of its own prompt.
TEST(KbdCallback, AnswersOnlyPromptsHoldingPasswordInAnyCase)
{
    snprintf(passwd, sizeof passwd, "%s", "kbd-Secret-99");
    struct {
        std::string prompt;
        bool answered;
    } cases[] = {
        {"Password: ", true},
        {"Enter PASSWORD now", true},
        {"pAsSwOrD", true},
        {"One-time token:", false},
        {"passw0rd", false},
        // Longer than the 49 characters a prompt keeps for the log: still recognised.
        {std::string(60, '.') + " password:", true},
        {"", false},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<LIBSSH2_USERAUTH_KBDINT_PROMPT> prompts(n);
    std::vector<LIBSSH2_USERAUTH_KBDINT_RESPONSE> responses(n);
    for (int i = 0; i < n; ++i) {
        // The prompts point into the strings of `cases`, which must outlive the call.
        prompts[i].text = cases[i].prompt.data();
        prompts[i].length = static_cast<unsigned>(cases[i].prompt.size());
        prompts[i].echo = 0;
        // Starting from null lets the checks below tell an untouched response from an answered
        // one.
        responses[i].text = nullptr;
        responses[i].length = 0;
    }
    kbd_callback("", 0, "", 0, n, prompts.data(), responses.data(), nullptr);
    for (int i = 0; i < n; ++i) {
        if (cases[i].answered) {
            ASSERT_NE(responses[i].text, nullptr) << cases[i].prompt;
            // The length must count the characters without a terminating zero, or the strings
            // would differ.
            EXPECT_EQ(std::string(responses[i].text, responses[i].length), "kbd-Secret-99");
        } else {
            EXPECT_EQ(responses[i].text, nullptr) << cases[i].prompt;
            EXPECT_EQ(responses[i].length, 0u);
        }
        // Each answer must therefore be a malloc'ed block of its own, never `passwd` itself; for
        // an unanswered prompt this frees null, which does nothing.
        free(responses[i].text); // as the library releases the answers
    }
    // `passwd` is shared by the whole program, so it is emptied for whatever runs next.
    memset(passwd, 0, sizeof passwd);
}

} // namespace
