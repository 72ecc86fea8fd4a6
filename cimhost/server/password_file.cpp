/*
 * Checks logins by hashing the offered password again with the stored hash as the setting and
 * comparing the two texts. Lookups use a map filled by load, so a line written by set_password
 * counts for a PasswordFile once load has run again. Writing builds a whole new file beside the
 * old one and renames it into place. Both paths put user names through the same check, which keeps
 * the line format unambiguous.
 */
#include "password_file.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

bool PasswordFile::load(const std::string &path, std::string *why)
{
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::map<std::string, std::string> got;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        std::string user = line.substr(0, colon);
        std::string hash = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!valid_user(user) || hash.size() < 2 || hash[0] != '$') {
            *why = path + ":" + std::to_string(n) + ": expected user:$method$salt$hash";
            return false;
        }
        got[user] = hash;
    }
    // Replaced after the last line has parsed, so a failed load leaves the earlier logins in
    // force. For a user listed twice, the later line wins.
    hashes_ = std::move(got);
    return true;
}

bool PasswordFile::verify(const std::string &user, const std::string &password) const
{
    auto it = hashes_.find(user);
    if (it == hashes_.end())
        return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    // crypt_r takes method and salt from the stored hash. Its result points into data, so the
    // comparison must come before the wipe.
    const char *h = crypt_r(password.c_str(), it->second.c_str(), data.get());
    // A failed hash starts with '*', which never equals a stored hash.
    bool ok = h && h[0] != '*' && same_text(it->second, h);
    explicit_bzero(data.get(), sizeof(crypt_data));
    return ok;
}

std::string hash_password(const std::string &password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))
        return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *h = crypt_r(password.c_str(), salt, data.get());
    std::string out = h && h[0] != '*' ? h : "";
    explicit_bzero(data.get(), sizeof(crypt_data));
    return out;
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
