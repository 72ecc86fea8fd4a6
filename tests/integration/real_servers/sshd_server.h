// OpenSSH's sshd as the QBX's SFTP server, on a loopback address of the test.
//
// Its own configuration (nothing of /etc/ssh is read), its own host key made fresh per
// server, password and keyboard-interactive logins through the PAM service of the test
// account, and the SFTP subsystem only, chrooted into a folder whose "upload" folder the
// account may write, as on the QBX. Logs at DEBUG1 into one file per start, so that tests
// can see every authentication request.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"
#include "server_util.h"
#include "test_account.h"

namespace realsrv {

struct SshdOptions {
    bool password = true;
    bool keyboard_interactive = true;
    // A public key line: lets OpenSSH's own client in as well (it will not send a password in
    // batch mode). Empty: no public-key login.
    std::string authorized_key;
};

class SshdServer {
public:
    // `dir` is the server's own folder; it and every folder above it must be owned by root
    // and writable by no one else (sshd's rule for a chroot).
    SshdServer(std::filesystem::path dir, TestAccount account);

    // Makes a new host key, used from the next start on (the first start makes one).
    bool new_host_key(std::string &error);

    // Starts sshd on address:port and waits until it greets. Ready::address_in_use when
    // another process holds the address: pick another and start again.
    Ready start(const std::string &address, int port, const SshdOptions &options,
                std::string &error);
    void stop() { process_.stop(); }
    void suspend() { process_.suspend(); }
    void resume() { process_.resume(); }
    ChildProcess &process() { return process_; }

    const std::string &address() const { return address_; }
    int port() const { return port_; }
    // The folder that the client sees as "/upload".
    std::filesystem::path upload_dir() const { return dir_ / "sftp-root" / "upload"; }
    // The log of the current (or last) start.
    std::filesystem::path log_path() const;
    std::string log() const { return read_file(log_path()); }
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
