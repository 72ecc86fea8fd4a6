// The account the push logs in with on the real servers.
//
// One system account, "fwpushtest", shared by every build tree on the machine. It is
// harmless when left behind: its shell is /usr/sbin/nologin and its system password is
// locked, so no service of the machine lets it in. Only the PAM service "fwupdate-test",
// which the test servers alone use (sshd started under that name, vsftpd with
// pam_service_name), accepts it, with a password from a root-only database under
// /etc/fwupdate-test. The setup is idempotent and serialised by a lock file, so build trees
// that test at the same time share it; the password, once made, never changes under them.
#pragma once

#include <sys/types.h>

#include <string>

namespace realsrv {

inline constexpr char test_user[] = "fwpushtest";
inline constexpr char pam_service[] = "fwupdate-test";

struct TestAccount {
    std::string user;
    std::string password; // a credential: never printed by the tests
    uid_t uid = 0;
    gid_t gid = 0;
};

// Creates what is missing (the account, its empty home, the password and its database, the
// PAM service) and fills `account`. Needs root. False with `error` set on failure.
bool ensure_test_account(TestAccount &account, std::string &error);

} // namespace realsrv
