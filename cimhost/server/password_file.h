// The server's password file: one "user:hash" line per login, the hash made by crypt(3)
// (libxcrypt; yescrypt by default), so that no password is ever stored in the clear.
// Empty lines and lines starting with '#' are skipped.
#pragma once

#include <map>
#include <string>

namespace cimhost::server {

class PasswordFile {
public:
    // Reads the file. False with the reason (file and line) on an unreadable or malformed file.
    bool load(const std::string &path, std::string *why);
    // True when the user is listed and the password matches its hash.
    bool verify(const std::string &user, const std::string &password) const;
    size_t size() const { return hashes_.size(); }

private:
    std::map<std::string, std::string> hashes_;
};

// A new salted hash of the password (crypt's default, strongest method). Empty on failure.
std::string hash_password(const std::string &password);

// Adds or replaces the user's line in the file, which is created with mode 0600 when new.
bool set_password(const std::string &path, const std::string &user, const std::string &password,
                  std::string *why);

} // namespace cimhost::server
