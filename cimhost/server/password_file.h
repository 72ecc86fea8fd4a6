// The server's password file: one "user:hash" line per login, the hash made by crypt(3)
// (libxcrypt; yescrypt by default), so that no password is ever stored in the clear.
// Empty lines and lines starting with '#' are skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cimhost::server {

class PasswordFile {
public:
    // Reads the file and, when it is sound, puts it in place of the logins held so far (the
    // reload entry point: safe while other threads verify). False with the reason (file and
    // line) on an unreadable, non-regular or malformed file, or a hash of a method this
    // system's crypt(3) cannot check; the logins held so far then stay.
    bool load(const std::string &path, std::string *why);
    // The same reading of a file's contents already in hand; `name` stands for the file in
    // the reasons.
    bool load_text(const std::string &text, const std::string &name, std::string *why);
    // True when the user is listed and the password matches its hash. An unknown user costs
    // a hash of the same method as a known one, so the time taken does not tell them apart.
    bool verify(const std::string &user, const std::string &password) const;
    size_t size() const;
    // Changes with every successful load, so that what was learnt from an earlier file (a
    // remembered login) can be told from what the current one says.
    uint64_t generation() const;

private:
    struct Table {
        std::map<std::string, std::string> hashes;
        // An unknown user's stand-in: a hash of a random password with the setting (method,
        // cost) most of the file uses, made once when first needed.
        std::string dummy_setting;
        mutable std::once_flag dummy_once;
        mutable std::string dummy_hash;
        uint64_t generation = 0;
    };
    std::shared_ptr<const Table> current() const;
    bool load_stream(std::istream &in, const std::string &name, std::string *why);

    mutable std::mutex mutex_;
    std::shared_ptr<const Table> table_ = std::make_shared<Table>();
    std::atomic<uint64_t> generation_{0}; // table_'s, for the readers on every request
};

// A new salted hash of the password (crypt's default, strongest method). Empty on failure.
std::string hash_password(const std::string &password);

// Adds or replaces the user's line in the file, which is created with mode 0600 when new.
bool set_password(const std::string &path, const std::string &user, const std::string &password,
                  std::string *why);

} // namespace cimhost::server
