/*
 * Sets up the login account that the test servers share. ensure_test_account() makes the two
 * folders, then holds a file lock while it creates or mends the system user, the PAM service file
 * and the password database. Each of these steps looks at what exists first, so a repeated run
 * keeps what is in order and hands back the same password. The ids are read last, when the user is
 * sure to have been through ensure_user().
 */
#include "test_account.h"

#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "server_util.h"

namespace realsrv {

namespace fs = std::filesystem;

namespace {

const fs::path state_dir = "/etc/fwupdate-test";
const fs::path home_dir = "/var/lib/fwupdate-test";
const fs::path pam_file = fs::path("/etc/pam.d") / pam_service;
constexpr size_t password_length = 24; // fits the push record's 40-byte field

// pam_userdb forks nothing: vsftpd's privileged half takes any child that ends for its own
// and hangs, so a checking program run by pam_exec cannot be used.
std::string pam_config()
{
    // pam_userdb adds ".db" to the path itself, so "logins" here opens the logins.db that
    // ensure_password() writes. ensure_test_account() compares the whole text, so an edit here
    // replaces the installed file on the next run.
    return "# Logins of the firmware-update tests' own sshd and vsftpd only; see\n"
           "# tests/integration/real_servers in the firmware-update provider's tree.\n"
           "auth     required pam_userdb.so db=" +
           (state_dir / "logins").string() +
           "\n"
           "auth     required pam_permit.so\n"
           "account  required pam_permit.so\n"
           "session  required pam_permit.so\n"
           "password required pam_deny.so\n";
}

// Exclusive lock between processes for the life of the object; the constructor waits until another
// holder is done. The kernel drops the lock when its process dies, so a leftover setup.lock file
// blocks nobody.
class FileLock {
public:
    // Close-on-exec matters: a helper that inherited the descriptor would share the lock and could
    // keep it after the destructor ran.
    explicit FileLock(const fs::path &p)
        : fd_(::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    // A copy would close the same descriptor twice and drop the lock while the other object still
    // counted on it.
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

bool ensure_user(std::string &error)
{
    std::string out;
    struct passwd *pw = ::getpwnam(test_user);
    if (pw == nullptr) {
        int rc = run_command({"/usr/sbin/useradd", "--system", "--user-group", "--home-dir",
                              home_dir.string(), "--no-create-home", "--shell", "/usr/sbin/nologin",
                              "--comment", "firmware push tests, PAM service fwupdate-test only",
                              test_user},
                             out);
        if (rc != 0) {
            error = "useradd failed: " + out;
            return false;
        }
        // useradd leaves a new account without a usable password, so the lock check below is for
        // existing accounts.
        return true;
    }
    if (home_dir != pw->pw_dir || std::strcmp(pw->pw_shell, "/usr/sbin/nologin") != 0) {
        int rc = run_command({"/usr/sbin/usermod", "--home", home_dir.string(), "--shell",
                              "/usr/sbin/nologin", test_user},
                             out);
        if (rc != 0) {
            error = "usermod failed: " + out;
            return false;
        }
    }
    // Locks the system password again should anyone have set one.
    struct spwd *sp = ::getspnam(test_user);
    // A locked entry starts with '!' or '*'. An entry that cannot be read counts as unlocked, so
    // the lock is then applied anyway.
    bool locked =
        sp != nullptr && sp->sp_pwdp != nullptr && (sp->sp_pwdp[0] == '!' || sp->sp_pwdp[0] == '*');
    if (!locked && run_command({"/usr/sbin/usermod", "--lock", test_user}, out) != 0) {
        error = "usermod --lock failed: " + out;
        return false;
    }
    return true;
}

// The password file is written last: when it exists, the database holds it.
bool ensure_password(std::string &password, std::string &error)
{
    const fs::path password_file = state_dir / "password";
    const fs::path db = state_dir / "logins.db";
    if (fs::exists(password_file) && fs::exists(db)) {
        password = read_file(password_file);
        // Any other length counts as damaged; the password and its database are then made anew
        // together, as one is useless without the other.
        if (password.size() == password_length)
            return true;
    }
    password = random_text(password_length);
    // db5.3_load -T reads lines in pairs, key then value: the user name, then the password.
    const fs::path input = state_dir / "logins.input";
    const fs::path db_tmp = state_dir / "logins.db.new";
    std::string out;
    // db5.3_load adds to a database that exists, so a leftover of an interrupted run must not be
    // its target.
    fs::remove(db_tmp);
    // The mode is set before the rename, so the finished database appears under its real name
    // already readable by root alone, and a login sees either the old one or the new one whole.
    bool ok = write_file_atomic(input, std::string(test_user) + "\n" + password + "\n", 0600) &&
              run_command({"/usr/bin/db5.3_load", "-T", "-t", "hash", "-f", input.string(),
                           db_tmp.string()},
                          out) == 0 &&
              ::chmod(db_tmp.c_str(), 0600) == 0 && ::rename(db_tmp.c_str(), db.c_str()) == 0;
    // Holds the password in plain text, so it goes whether or not the load worked.
    fs::remove(input);
    if (!ok) {
        error = "cannot write the login database: " + out;
        return false;
    }
    if (!write_file_atomic(password_file, password, 0600)) {
        error = "cannot write " + password_file.string();
        return false;
    }
    return true;
}

} // namespace

bool ensure_test_account(TestAccount &account, std::string &error)
{
    if (::geteuid() != 0) {
        error = "the test account needs root";
        return false;
    }
    // The lock file lives in state_dir, so the folders are made before the lock can be taken.
    if (!make_dir(state_dir, 0700, 0, 0, error) || !make_dir(home_dir, 0755, 0, 0, error))
        return false;
    FileLock lock(state_dir / "setup.lock");
    if (!lock.held()) {
        error = "cannot lock " + (state_dir / "setup.lock").string();
        return false;
    }
    if (!ensure_user(error))
        return false;
    if (read_file(pam_file) != pam_config() && !write_file_atomic(pam_file, pam_config(), 0644)) {
        error = "cannot write " + pam_file.string();
        return false;
    }
    if (!ensure_password(account.password, error))
        return false;
    struct passwd *pw = ::getpwnam(test_user);
    if (pw == nullptr) {
        error = std::string("no account ") + test_user + " after setup";
        return false;
    }
    account.user = test_user;
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    return true;
}

} // namespace realsrv
