// The credentials of an HTTP Basic "Authorization" header, decoded with their lengths, so
// that a NUL or a control byte inside them is seen rather than cutting the text short.
#pragma once

#include <string>

namespace cimhost::server {

struct Credentials {
    std::string user, password;
    // Both are wiped when the credentials go.
    ~Credentials();
    Credentials() = default;
    Credentials(const Credentials &) = delete;
    Credentials &operator=(const Credentials &) = delete;
};

enum class BasicAuth {
    ok,
    absent,    // no Authorization header, or another scheme
    malformed, // not base64, or no ':' between user and password
    nul_byte,  // a NUL byte in the user or the password
};

// `header` is the Authorization header's value ("Basic dXNlcjpwdw==").
BasicAuth parse_basic_auth(const std::string &header, Credentials *out);
const char *basic_auth_text(BasicAuth b);

} // namespace cimhost::server
