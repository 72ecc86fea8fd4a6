// OpenSSH's sshd serving one FFDC archive for the FFDC benchmark, as the QBX's FFDC server
// would: the archive in "/download/ffdc/" of the SFTP root, a password login for the real
// servers' test account. Runs until its standard input closes, then stops sshd.
//
//   ffdc_sshd WORK_DIR ADDRESS PORT ARCHIVE PASSWORD_FILE
//
// WORK_DIR and every folder above it must be owned by root and writable by no one else
// (sshd's rule for a chroot). The account's name is printed on standard output once sshd
// greets; its password is written to PASSWORD_FILE (mode 0600), never printed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "server_util.h"
#include "sshd_server.h"
#include "test_account.h"

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: ffdc_sshd WORK_DIR ADDRESS PORT ARCHIVE PASSWORD_FILE\n");
        return 2;
    }
    const fs::path work = argv[1], archive = argv[4];
    std::string error;
    realsrv::TestAccount account;
    if (!realsrv::ensure_test_account(account, error)) {
        std::fprintf(stderr, "ffdc_sshd: %s\n", error.c_str());
        return 1;
    }
    if (!realsrv::write_file_atomic(argv[5], account.password, 0600)) {
        std::fprintf(stderr, "ffdc_sshd: cannot write %s\n", argv[5]);
        return 1;
    }
    realsrv::SshdServer sshd(work / "sshd", account);
    realsrv::SshdOptions options;
    options.keyboard_interactive = false; // both clients log in with the password
    if (sshd.start(argv[2], std::atoi(argv[3]), options, error) != realsrv::Ready::yes) {
        std::fprintf(stderr, "ffdc_sshd: %s\n", error.c_str());
        return 1;
    }
    const fs::path ffdc = sshd.dir() / "sftp-root" / "download" / "ffdc";
    std::error_code ec;
    if (!realsrv::make_dir(sshd.dir() / "sftp-root" / "download", 0755, 0, 0, error) ||
        !realsrv::make_dir(ffdc, 0755, 0, 0, error)) {
        std::fprintf(stderr, "ffdc_sshd: %s\n", error.c_str());
        sshd.stop();
        return 1;
    }
    for (const auto &e : fs::directory_iterator(ffdc, ec))
        fs::remove(e.path(), ec);
    fs::copy_file(archive, ffdc / archive.filename(), ec);
    if (ec) {
        std::fprintf(stderr, "ffdc_sshd: cannot place the archive: %s\n", ec.message().c_str());
        sshd.stop();
        return 1;
    }
    std::printf("%s\n", account.user.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    sshd.stop();
    return 0;
}
