// Logins that succeeded a moment ago, so that a keep-alive client is not made to pay a slow
// password hash on each request. Only a keyed hash (HMAC-SHA-256 under a random key of the
// process) of the password file's generation, the user and the password is kept: a reloaded
// file or a changed password never matches an earlier entry, and nothing kept gives the
// password back.
#pragma once

#include <openssl/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace cimhost::server {

class LoginCache {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginCache(std::chrono::seconds lifetime, size_t capacity = 4096);
    ~LoginCache();
    LoginCache(const LoginCache &) = delete;
    LoginCache &operator=(const LoginCache &) = delete;

    bool remembered(uint64_t generation, const std::string &user, const std::string &password,
                    Clock::time_point now = Clock::now());
    void remember(uint64_t generation, const std::string &user, const std::string &password,
                  Clock::time_point now = Clock::now());
    // The slow check of a login that was not found here, run in its address's turn: when the
    // same login was checked and remembered while this one waited (every connection of a
    // client finds its login ended at the same moment), it costs no second hash. `verify`
    // runs only otherwise, and its success is remembered.
    bool verify_once(uint64_t generation, const std::string &user, const std::string &password,
                     const std::function<bool()> &verify);
    // Forgets every login (a reloaded password file).
    void clear();

private:
    using Key = std::array<unsigned char, 32>;
    // False when libcrypto failed: nothing is then remembered or found.
    bool key_of(uint64_t generation, const std::string &user, const std::string &password,
                Key *k) const;

    std::chrono::seconds lifetime_;
    size_t capacity_;
    std::array<unsigned char, 32> secret_{};
    // The HMAC set up once with the key; each check works on a copy of it. The one-shot
    // HMAC() looks the algorithm up on every call under a process-wide lock of libcrypto,
    // which held 64 authenticated clients to 0.74 of the requests of unauthenticated ones.
    EVP_MAC_CTX *keyed_ = nullptr;
    std::shared_mutex mutex_;
    std::map<Key, Clock::time_point> expiry_;
};

} // namespace cimhost::server
