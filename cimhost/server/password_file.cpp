#include "password_file.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace cimhost::server {
namespace {

bool valid_user(const std::string &u)
{
    if (u.empty() || u.size() > 64)
        return false;
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61 and look like
    // a control character, but as unsigned it is 195 and passes.
    for (char c : u)
        if (c == ':' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_text(const std::string &a, const char *b)
{
    const size_t nb = std::strlen(b);
    // The loop covers just the shorter text, so unequal lengths must count from the start: "ab"
    // against "abc" shows no differing byte, yet diff stays 1.
    unsigned char diff = a.size() == nb ? 0 : 1;
    for (size_t i = 0; i < a.size() && i < nb; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// crypt_r on one password and one setting (a stored hash names its method, cost and salt).
// Empty when the method is unknown or the setting malformed.
std::string crypt_with(const std::string &password, const std::string &setting)
{
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *h = crypt_r(password.c_str(), setting.c_str(), data.get());
    // A failed hash starts with '*', which never equals a stored hash.
    std::string out = h && h[0] != '*' ? h : "";
    explicit_bzero(data.get(), sizeof(crypt_data));
    return out;
}

std::string method_of(const std::string &hash)
{
    size_t second = hash.find('$', 1);
    return hash.substr(0, second == std::string::npos ? hash.size() : second + 1);
}

std::atomic<uint64_t> generations{0};

} // namespace

bool PasswordFile::load(const std::string &path, std::string *why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *why = "cannot read password file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "password file " + path + " is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot read password file " + path + ": " + std::strerror(errno);
        return false;
    }
    return load_stream(in, path, why);
}

bool PasswordFile::load_text(const std::string &text, const std::string &name, std::string *why)
{
    std::istringstream in(text);
    return load_stream(in, name, why);
}

bool PasswordFile::load_stream(std::istream &in, const std::string &path, std::string *why)
{
    auto got = std::make_shared<Table>();
    std::map<std::string, int> methods;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const std::string where = path + ":" + std::to_string(n) + ": ";
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos) {
            *why = where + "a NUL byte in the line";
            return false;
        }
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        std::string user = line.substr(0, colon);
        std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!valid_user(user) || hash.size() < 2 || hash[0] != '$') {
            *why = where + "expected user:$method$salt$hash";
            return false;
        }
        // A hash no method here can check would never match: say so now, not at each login.
        // (Method, setting and hash: three '$' at least and a hash after the last; the
        // method's own check of the setting is libxcrypt's, without hashing anything.)
        const int salt = crypt_checksalt(hash.c_str());
        if (salt == CRYPT_SALT_INVALID || salt == CRYPT_SALT_METHOD_DISABLED ||
            std::count(hash.begin(), hash.end(), '$') < 3 || hash.back() == '$') {
            *why = where + "hash method '" + method_of(hash) +
                   "' is unknown to this system's crypt(3), or the hash is malformed";
            return false;
        }
        ++methods[method_of(hash)];
        got->hashes[user] = hash;
    }
    if (in.bad()) {
        *why = "cannot read password file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The stand-in for unknown users: the setting of a listed hash of the commonest method
    // (same cost, so the same work), or the default method when the file is empty.
    std::string setting;
    int most = 0;
    for (const auto &[user, hash] : got->hashes)
        if (methods[method_of(hash)] > most) {
            most = methods[method_of(hash)];
            setting = hash;
        }
    got->dummy_setting = setting;
    got->generation = ++generations;
    std::lock_guard<std::mutex> lock(mutex_);
    generation_.store(got->generation);
    table_ = std::move(got);
    return true;
}

std::shared_ptr<const PasswordFile::Table> PasswordFile::current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_;
}

size_t PasswordFile::size() const
{
    return current()->hashes.size();
}

uint64_t PasswordFile::generation() const
{
    // Read on every request: one load, no lock and no shared count touched by every thread.
    return generation_.load();
}

bool PasswordFile::verify(const std::string &user, const std::string &password) const
{
    std::shared_ptr<const Table> t = current();
    auto it = t->hashes.find(user);
    const bool known = it != t->hashes.end();
    if (!known)
        std::call_once(t->dummy_once, [&t] {
            // Made at the first unknown user, so that reading a file stays cheap.
            unsigned char noise[16] = {};
            std::ifstream("/dev/urandom", std::ios::binary)
                .read(reinterpret_cast<char *>(noise), sizeof noise);
            std::string random_password;
            for (unsigned char c : noise)
                random_password += static_cast<char>('a' + c % 26);
            t->dummy_hash = t->dummy_setting.empty()
                                ? hash_password(random_password)
                                : crypt_with(random_password, t->dummy_setting);
        });
    const std::string &stored = known ? it->second : t->dummy_hash;
    if (stored.empty())
        return false;
    std::string h = crypt_with(password, stored);
    bool ok = !h.empty() && same_text(stored, h.c_str());
    explicit_bzero(h.data(), h.size());
    return known && ok;
}

std::string hash_password(const std::string &password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
        return {};
    return crypt_with(password, salt);
}

bool set_password(const std::string &path, const std::string &user, const std::string &password,
                  std::string *why)
{
    if (!valid_user(user)) {
        *why = "a user name must be 1 to 64 characters without ':' or control characters";
        return false;
    }
    std::string hash = hash_password(password);
    if (hash.empty()) {
        *why = "crypt(3) could not hash the password";
        return false;
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        // The colon belongs to the match: for user "ann", the prefix "ann:" drops her old line but
        // keeps "anna:...". Comments and other logins keep their order.
        for (std::string l; std::getline(in, l);)
            if (l.compare(0, user.size() + 1, user + ":") != 0)
                lines.push_back(l);
    }
    lines.push_back(user + ":" + hash);
    const std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (const auto &l : lines)
        text += l + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // The data is synced before the rename, and both names share a directory, so a reader opening
    // the path finds either the old file or the complete new one.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace cimhost::server
