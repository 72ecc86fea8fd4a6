/*
 * Writes an sshd configuration into the server's folder, starts the daemon as a child process and
 * reports whether it greeted with this start's token. start() prepares folders, host key,
 * authorized_keys and configuration first, then launches. The counter starts_ forms the log name,
 * so log_path() moves to a new file only once start() has raised it. A failure before that leaves
 * the earlier address, port and log name in place, although the earlier process is already
 * stopped.
 */
#include "sshd_server.h"

#include <unistd.h>

#include <system_error>

namespace realsrv {

namespace fs = std::filesystem;

namespace {

constexpr char sshd_binary[] = "/usr/sbin/sshd";
constexpr auto ready_timeout = std::chrono::seconds(20);

std::string config_text(const fs::path &dir, const std::string &address, int port,
                        const std::string &user, const SshdOptions &o, const std::string &token)
{
    auto yes_no = [](bool b) { return b ? "yes" : "no"; };
    std::string c;
    c += "ListenAddress " + address + ":" + std::to_string(port) + "\n";
    c += "HostKey " + (dir / "host_key").string() + "\n";
    c += "PidFile none\n";
    // sshd appends this to its SSH version line, so the token is in the first line a client
    // receives, which wait_for_greeting() looks for.
    c += "VersionAddendum " + token + "\n";
    c += "LogLevel DEBUG1\n";
    // Password and keyboard-interactive logins both go through PAM, whose service is named
    // after the program: sshd runs as "fwupdate-test" (see start()).
    c += "UsePAM yes\n";
    c += std::string("PasswordAuthentication ") + yes_no(o.password) + "\n";
    c += std::string("KbdInteractiveAuthentication ") + yes_no(o.keyboard_interactive) + "\n";
    // An authorized_keys file left by an earlier start is not deleted; turning public-key login
    // off here makes sshd ignore it.
    if (o.authorized_key.empty()) {
        c += "PubkeyAuthentication no\n";
        c += "AuthorizedKeysFile none\n";
    } else {
        c += "PubkeyAuthentication yes\n";
        c += "AuthorizedKeysFile " + (dir / "authorized_keys").string() + "\n";
    }
    c += "PermitRootLogin no\n";
    c += "AllowUsers " + user + "\n";
    c += "UseDNS no\n";
    c += "MaxStartups 50\n";
    c += "AllowTcpForwarding no\n";
    c += "AllowAgentForwarding no\n";
    c += "X11Forwarding no\n";
    c += "PermitTTY no\n";
    c += "PrintMotd no\n";
    c += "Subsystem sftp internal-sftp\n";
    // internal-sftp runs inside sshd, so the chroot needs no program or library files.
    c += "ForceCommand internal-sftp\n";
    c += "ChrootDirectory " + (dir / "sftp-root").string() + "\n";
    return c;
}

} // namespace

SshdServer::SshdServer(fs::path dir, TestAccount account)
    : dir_(std::move(dir)), account_(std::move(account))
{}

fs::path SshdServer::log_path() const
{
    return dir_ / ("sshd-" + std::to_string(starts_) + ".log");
}

bool SshdServer::new_host_key(std::string &error)
{
    std::error_code ec;
    // ssh-keygen asks before it overwrites a key, so the old pair goes first. A missing file is
    // normal, hence the ignored result.
    fs::remove(dir_ / "host_key", ec);
    fs::remove(dir_ / "host_key.pub", ec);
    std::string out;
    if (run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                     "fwupdate-test-host", "-f", (dir_ / "host_key").string()},
                    out) != 0) {
        error = "ssh-keygen failed: " + out;
        return false;
    }
    return true;
}

Ready SshdServer::start(const std::string &address, int port, const SshdOptions &options,
                        std::string &error)
{
    stop();
    std::string bad = unsafe_component(dir_);
    if (!bad.empty()) {
        error =
            "sshd refuses a chroot below " + bad + " (owned by another user or writable by others)";
        return Ready::failed;
    }
    // The folder of privilege separation that the system's service would create.
    if (!make_dir("/run/sshd", 0755, 0, 0, error) || !make_dir(dir_, 0755, 0, 0, error) ||
        !make_dir(dir_ / "sftp-root", 0755, 0, 0, error) ||
        !make_dir(upload_dir(), 0755, account_.uid, account_.gid, error))
        return Ready::failed;
    // The key survives restarts, so a client that remembered it still recognises the server; only
    // new_host_key() replaces it.
    if (!fs::exists(dir_ / "host_key") && !new_host_key(error))
        return Ready::failed;
    if (!options.authorized_key.empty() &&
        !write_file_atomic(dir_ / "authorized_keys", options.authorized_key + "\n", 0644)) {
        error = "cannot write authorized_keys";
        return Ready::failed;
    }
    const std::string token = "fwtest-" + random_text(12);
    const fs::path config = dir_ / "sshd_config";
    if (!write_file_atomic(config, config_text(dir_, address, port, account_.user, options, token),
                           0644)) {
        error = "cannot write " + config.string();
        return Ready::failed;
    }
    // sshd names its PAM service after the program it runs as.
    const fs::path program = dir_ / pam_service;
    std::error_code ec;
    // create_symlink fails on an existing name, so the link of an earlier start must go. Only the
    // second call's result counts, as it resets ec.
    fs::remove(program, ec);
    fs::create_symlink(sshd_binary, program, ec);
    if (ec) {
        error = "cannot link " + program.string() + ": " + ec.message();
        return Ready::failed;
    }
    // Raised before the launch, because both calls below take their file from log_path().
    ++starts_;
    address_ = address;
    port_ = port;
    // -D keeps sshd in the foreground, so process_ holds the daemon itself; -e sends its log to
    // standard error instead of syslog.
    if (!process_.start({program.string(), "-D", "-e", "-f", config.string()}, log_path(), error))
        return Ready::failed;
    Ready r = wait_for_greeting(address, port, token, process_, log_path(), ready_timeout, error);
    if (r != Ready::yes)
        stop();
    return r;
}

} // namespace realsrv
