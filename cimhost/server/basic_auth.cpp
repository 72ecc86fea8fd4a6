#include "basic_auth.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstring>
#include <vector>

namespace cimhost::server {

Credentials::~Credentials()
{
    explicit_bzero(user.data(), user.size());
    explicit_bzero(password.data(), password.size());
}

const char *basic_auth_text(BasicAuth b)
{
    switch (b) {
    case BasicAuth::ok: return "ok";
    case BasicAuth::absent: return "no Basic credentials";
    case BasicAuth::malformed: return "malformed Basic credentials";
    case BasicAuth::nul_byte: return "a NUL byte in the credentials";
    }
    return "?";
}

BasicAuth parse_basic_auth(const std::string &header, Credentials *out)
{
    size_t start = header.find_first_not_of(' ');
    if (start == std::string::npos || header.size() - start < 6 ||
        strncasecmp(header.c_str() + start, "Basic ", 6) != 0)
        return BasicAuth::absent;
    std::string b64 = header.substr(start + 6);
    while (!b64.empty() && b64.front() == ' ')
        b64.erase(0, 1);
    while (!b64.empty() && b64.back() == ' ')
        b64.pop_back();
    // EVP_DecodeBlock skips blanks and takes odd padding: check the alphabet and shape first.
    if (b64.empty() || b64.size() % 4 != 0 || b64.size() > 8192)
        return BasicAuth::malformed;
    size_t pad = 0;
    for (size_t i = 0; i < b64.size(); ++i) {
        const char c = b64[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=' && i + 2 >= b64.size()) {
            ++pad;
            continue;
        }
        if (!alpha || pad)
            return BasicAuth::malformed;
    }
    std::vector<unsigned char> plain(b64.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(plain.data(), reinterpret_cast<const unsigned char *>(b64.data()),
                            static_cast<int>(b64.size()));
    explicit_bzero(b64.data(), b64.size());
    if (n < 0 || static_cast<size_t>(n) < pad) {
        explicit_bzero(plain.data(), plain.size());
        return BasicAuth::malformed;
    }
    const size_t len = static_cast<size_t>(n) - pad;
    const char *p = reinterpret_cast<const char *>(plain.data());
    BasicAuth result = BasicAuth::ok;
    const void *colon = std::memchr(p, ':', len);
    if (std::memchr(p, '\0', len))
        result = BasicAuth::nul_byte;
    else if (!colon)
        result = BasicAuth::malformed;
    if (colon) {
        const size_t at = static_cast<size_t>(static_cast<const char *>(colon) - p);
        out->user.assign(p, at);
        if (result == BasicAuth::ok)
            out->password.assign(p + at + 1, len - at - 1);
    }
    explicit_bzero(plain.data(), plain.size());
    return result;
}

} // namespace cimhost::server
