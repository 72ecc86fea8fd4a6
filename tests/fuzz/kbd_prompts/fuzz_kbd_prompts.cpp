// The SSH server's keyboard-interactive request: name, instruction and prompts of any text and
// number. Every password prompt gets the password, every other prompt nothing.
//
// Input: byte 0 the number of prompts, then name, instruction and prompts separated by 0xff.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ssh/kbd_answers.h"

namespace {

bool asks_password(const std::string &p)
{
    std::string lower;
    for (char c : p)
        lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
    return lower.find("password") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xff)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    while (parts.size() < 2)
        parts.emplace_back();
    const int count = std::min<int>(data[0] % 8, static_cast<int>(parts.size()) - 2);
    std::vector<std::unique_ptr<unsigned char[]>> texts;
    std::vector<LIBSSH2_USERAUTH_KBDINT_PROMPT> prompts(count > 0 ? count : 1);
    for (int i = 0; i < count; ++i) {
        const std::string &p = parts[2 + i];
        texts.emplace_back(new unsigned char[p.size() + 1]);
        memcpy(texts.back().get(), p.data(), p.size());
        texts.back()[p.size()] = 0; // libssh2 terminates what it hands over
        prompts[i].text = reinterpret_cast<decltype(prompts[i].text)>(texts.back().get());
        prompts[i].length = p.size();
        prompts[i].echo = 0;
    }
    std::vector<LIBSSH2_USERAUTH_KBDINT_RESPONSE> responses(prompts.size());
    snprintf(passwd, sizeof passwd, "%s", "s3cret-pw");
    kbd_callback(parts[0].data(), static_cast<int>(parts[0].size()), parts[1].data(),
                 static_cast<int>(parts[1].size()), count, prompts.data(), responses.data(),
                 nullptr);
    for (int i = 0; i < count; ++i) {
        std::string want =
            asks_password(std::string(reinterpret_cast<char *>(texts[i].get()), prompts[i].length))
                ? "s3cret-pw"
                : "";
        std::string got(responses[i].text != nullptr ? responses[i].text : "", responses[i].length);
        if (got != want)
            std::abort();
        free(responses[i].text);
    }
    return 0;
}
