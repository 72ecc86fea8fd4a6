#include "login_cache.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace cimhost::server {

LoginCache::LoginCache(std::chrono::seconds lifetime, size_t capacity)
    : lifetime_(lifetime), capacity_(capacity)
{
    if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1)
        throw std::runtime_error("no random key for the login cache");
}

LoginCache::~LoginCache()
{
    explicit_bzero(secret_.data(), secret_.size());
}

LoginCache::Key LoginCache::key_of(uint64_t generation, const std::string &user,
                                   const std::string &password) const
{
    // Lengths first, so that no two (user, password) pairs give the same text.
    std::string text(reinterpret_cast<const char *>(&generation), sizeof generation);
    const uint64_t lens[2] = {user.size(), password.size()};
    text.append(reinterpret_cast<const char *>(lens), sizeof lens);
    text += user;
    text += password;
    Key k{};
    unsigned int n = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char *>(text.data()), text.size(), k.data(), &n);
    explicit_bzero(text.data(), text.size());
    return k;
}

bool LoginCache::remembered(uint64_t generation, const std::string &user,
                            const std::string &password, Clock::time_point now)
{
    if (lifetime_.count() == 0)
        return false;
    const Key k = key_of(generation, user, password);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = expiry_.find(k);
    if (it == expiry_.end())
        return false;
    if (now >= it->second) {
        expiry_.erase(it);
        return false;
    }
    return true;
}

void LoginCache::remember(uint64_t generation, const std::string &user, const std::string &password,
                          Clock::time_point now)
{
    if (lifetime_.count() == 0)
        return;
    const Key k = key_of(generation, user, password);
    std::lock_guard<std::mutex> lock(mutex_);
    if (expiry_.size() >= capacity_) {
        for (auto it = expiry_.begin(); it != expiry_.end();)
            it = now >= it->second ? expiry_.erase(it) : std::next(it);
        if (expiry_.size() >= capacity_)
            expiry_.clear();
    }
    expiry_[k] = now + lifetime_;
}

void LoginCache::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    expiry_.clear();
}

} // namespace cimhost::server
