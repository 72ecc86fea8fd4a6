#include "login_cache.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace cimhost::server {

LoginCache::LoginCache(std::chrono::seconds lifetime, size_t capacity)
    : lifetime_(lifetime), capacity_(capacity)
{
    if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1)
        throw std::runtime_error("no random key for the login cache");
    EVP_MAC *hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    keyed_ = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
    EVP_MAC_free(hmac);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!keyed_ || EVP_MAC_init(keyed_, secret_.data(), secret_.size(), params) != 1) {
        EVP_MAC_CTX_free(keyed_);
        explicit_bzero(secret_.data(), secret_.size());
        throw std::runtime_error("no HMAC-SHA-256 for the login cache");
    }
}

LoginCache::~LoginCache()
{
    EVP_MAC_CTX_free(keyed_); // cleared by libcrypto
    explicit_bzero(secret_.data(), secret_.size());
}

bool LoginCache::key_of(uint64_t generation, const std::string &user, const std::string &password,
                        Key *k) const
{
    // Lengths first, so that no two (user, password) pairs give the same text.
    std::string text(reinterpret_cast<const char *>(&generation), sizeof generation);
    const uint64_t lens[2] = {user.size(), password.size()};
    text.append(reinterpret_cast<const char *>(lens), sizeof lens);
    text += user;
    text += password;
    size_t n = 0;
    EVP_MAC_CTX *mac = EVP_MAC_CTX_dup(keyed_);
    const bool ok = mac &&
                    EVP_MAC_update(mac, reinterpret_cast<const unsigned char *>(text.data()),
                                   text.size()) == 1 &&
                    EVP_MAC_final(mac, k->data(), &n, k->size()) == 1 && n == k->size();
    EVP_MAC_CTX_free(mac);
    explicit_bzero(text.data(), text.size());
    return ok;
}

bool LoginCache::remembered(uint64_t generation, const std::string &user,
                            const std::string &password, Clock::time_point now)
{
    if (lifetime_.count() == 0)
        return false;
    Key k{};
    if (!key_of(generation, user, password, &k))
        return false; // the password is checked instead
    // Every authenticated request looks here: readers share the lock, and an ended entry is
    // left for remember() to clear.
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = expiry_.find(k);
    return it != expiry_.end() && now < it->second;
}

void LoginCache::remember(uint64_t generation, const std::string &user, const std::string &password,
                          Clock::time_point now)
{
    if (lifetime_.count() == 0)
        return;
    Key k{};
    if (!key_of(generation, user, password, &k))
        return;
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (expiry_.size() >= capacity_) {
        for (auto it = expiry_.begin(); it != expiry_.end();)
            it = now >= it->second ? expiry_.erase(it) : std::next(it);
        if (expiry_.size() >= capacity_)
            expiry_.clear();
    }
    expiry_[k] = now + lifetime_;
}

bool LoginCache::verify_once(uint64_t generation, const std::string &user,
                             const std::string &password, const std::function<bool()> &verify)
{
    if (remembered(generation, user, password))
        return true;
    if (!verify())
        return false;
    remember(generation, user, password);
    return true;
}

void LoginCache::clear()
{
    std::unique_lock<std::shared_mutex> lock(mutex_);
    expiry_.clear();
}

} // namespace cimhost::server
