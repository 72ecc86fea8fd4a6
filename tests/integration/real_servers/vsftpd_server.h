// vsftpd as the QBX's FTP server, on a loopback address of the test.
//
// Its own configuration, the test account logging in through its PAM service, write
// enabled, the login chrooted into a folder whose "upload" folder (the push's CWD) the
// account may write, passive data connections on a small port range of the same address,
// and the FTP protocol log (commands, with the password masked by vsftpd) in one file per
// start.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"
#include "server_util.h"
#include "test_account.h"

namespace realsrv {

// Passive data ports on the server's address (a proxy in front forwards them too).
inline constexpr int pasv_min_port = 40000;
inline constexpr int pasv_max_port = 40019;

class VsftpdServer {
public:
    // `dir`: the server's own folder, every folder above it owned by root and writable by no
    // one else (vsftpd's rule for a chroot).
    VsftpdServer(std::filesystem::path dir, TestAccount account);

    Ready start(const std::string &address, int port, std::string &error);
    void stop() { process_.stop(); }
    void suspend() { process_.suspend(); }
    void resume() { process_.resume(); }
    ChildProcess &process() { return process_; }

    const std::string &address() const { return address_; }
    int port() const { return port_; }
    std::filesystem::path upload_dir() const { return dir_ / "ftp-root" / "upload"; }
    // The protocol log of the current (or last) start, and what vsftpd printed.
    std::filesystem::path log_path() const;
    std::string log() const { return read_file(log_path()); }
    std::filesystem::path output_path() const;
    std::filesystem::path dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    TestAccount account_;
    ChildProcess process_;
    std::string address_;
    int port_ = 0;
    int starts_ = 0;
};

} // namespace realsrv
