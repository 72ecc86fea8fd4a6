/*
 * Runs vsftpd as a child process from a configuration written at each start and waits until its
 * banner carries that start's token. The counter starts_ is raised after the folders are made and
 * before the configuration is written, because the text already contains log_path(). Two files
 * result per start: the protocol log that vsftpd writes itself, and the output file with what the
 * process prints, which the greeting wait reads to recognise a taken address.
 */
#include "vsftpd_server.h"

namespace realsrv {

namespace fs = std::filesystem;

namespace {

constexpr char vsftpd_binary[] = "/usr/sbin/vsftpd";
constexpr auto ready_timeout = std::chrono::seconds(20);

std::string config_text(const fs::path &dir, const fs::path &log, const std::string &address,
                        int port, const std::string &token)
{
    std::string c;
    // Standalone and in the foreground, so the listener is the very child that process_ started
    // and can stop.
    c += "listen=YES\nlisten_ipv6=NO\nbackground=NO\n";
    c += "listen_address=" + address + "\n";
    c += "listen_port=" + std::to_string(port) + "\n";
    // Sent in the 220 greeting, where wait_for_greeting() finds the token.
    c += "ftpd_banner=fwtest " + token + "\n";
    c += "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n";
    c += "local_umask=022\nfile_open_mode=0644\n";
    c += "chroot_local_user=YES\n";
    // The chroot stays root's own with mode 0755, because vsftpd refuses a login whose chroot the
    // user can write; uploads go to the folder below it.
    c += "local_root=" + (dir / "ftp-root").string() + "\n";
    c += "pam_service_name=" + std::string(pam_service) + "\n";
    c += "userlist_enable=NO\n";
    c += "pasv_enable=YES\n";
    c += "pasv_address=" + address + "\n";
    // Both ends are included: 40000 to 40019 gives 20 data ports.
    c += "pasv_min_port=" + std::to_string(pasv_min_port) + "\n";
    c += "pasv_max_port=" + std::to_string(pasv_max_port) + "\n";
    c += "port_enable=NO\nconnect_from_port_20=NO\n";
    // vsftpd wants this folder empty and not writable by the FTP user, so nothing else may be put
    // there.
    c += "secure_chroot_dir=" + (dir / "vsftpd-empty").string() + "\n";
    // The kernel sandbox and network isolation of vsftpd need privileges a container may
    // lack; the servers here only ever serve loopback.
    c += "seccomp_sandbox=NO\nisolate_network=NO\n";
    c += "xferlog_enable=YES\nlog_ftp_protocol=YES\ndual_log_enable=NO\nsyslog_enable=NO\n";
    c += "vsftpd_log_file=" + log.string() + "\n";
    c += "ssl_enable=NO\n";
    return c;
}

} // namespace

VsftpdServer::VsftpdServer(fs::path dir, TestAccount account)
    : dir_(std::move(dir)), account_(std::move(account))
{}

fs::path VsftpdServer::log_path() const
{
    return dir_ / ("vsftpd-" + std::to_string(starts_) + ".log");
}

fs::path VsftpdServer::output_path() const
{
    return dir_ / ("vsftpd-" + std::to_string(starts_) + ".out");
}

Ready VsftpdServer::start(const std::string &address, int port, std::string &error)
{
    stop();
    std::string bad = unsafe_component(dir_);
    if (!bad.empty()) {
        error = "vsftpd refuses a chroot below " + bad +
                " (owned by another user or writable by others)";
        return Ready::failed;
    }
    if (!make_dir(dir_, 0755, 0, 0, error) || !make_dir(dir_ / "ftp-root", 0755, 0, 0, error) ||
        !make_dir(upload_dir(), 0755, account_.uid, account_.gid, error) ||
        !make_dir(dir_ / "vsftpd-empty", 0755, 0, 0, error))
        return Ready::failed;
    ++starts_;
    address_ = address;
    port_ = port;
    const std::string token = random_text(12);
    const fs::path config = dir_ / "vsftpd.conf";
    if (!write_file_atomic(config, config_text(dir_, log_path(), address, port, token), 0600)) {
        error = "cannot write " + config.string();
        return Ready::failed;
    }
    if (!process_.start({vsftpd_binary, config.string()}, output_path(), error))
        return Ready::failed;
    Ready r =
        wait_for_greeting(address, port, token, process_, output_path(), ready_timeout, error);
    // Leaves no half-started server behind, so the caller can pick another address and start
    // again.
    if (r != Ready::yes)
        stop();
    return r;
}

} // namespace realsrv
