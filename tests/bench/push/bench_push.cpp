// The image push benchmark: the provider's SFTP and FTP pushes against OpenSSH's sftp and
// curl, to the same real sshd and vsftpd on loopback, directly and through a proxy that adds
// a round trip, with the peak memory of each. Run it through tools/bench-push.
//
// Each measurement is a process of its own (push_client for our pushes, /usr/bin/sftp -b,
// /usr/bin/curl -T), timed from its start to its end and measured by wait4() in peak_rss:
// the peak resident set of the largest process it ran (sftp runs ssh beneath it).
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "child_process.h"
#include "server_util.h"
#include "sshd_server.h"
#include "test_account.h"
#include "vsftpd_server.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using realsrv::Ready;

// At this rate the default 6 MiB image needs at least 6291456 / 245760 = 25.6 seconds. The value
// is only the divisor of the table's last column; changing it here does not change the push.
constexpr double ftp_rate_cap = 245760.0; // bytes per second, the FTP push's send limit
constexpr int sftp_port = 22;
constexpr int ftp_port = 21;
constexpr double mib = 1024.0 * 1024.0;

// The work folder has no default here; parse derives it from the build folder. An image size of 0
// is reserved for the link to the current image.
struct Options {
    int reps = 5;
    double delay_ms = 1.0; // each way
    std::vector<int> sizes{64, 512};
    int big = 1024;
    int ftp_mib = 6;
    bool keep = false;
    fs::path work;
};

// Three states matter to the table: not run prints a dash, run but not ok prints FAILED, and only
// an ok result has figures that may be shown or compared.
struct Result {
    bool run = false;
    bool ok = false;
    double seconds = 0;
    long rss_kib = 0;
    double cpu_seconds = 0; // user and system time of the client's processes
};

enum class Tool { openssh_sftp, our_sftp, curl_ftp, our_ftp };

[[noreturn]] void die(const std::string &why)
{
    std::fprintf(stderr, "bench-push: %s\n", why.c_str());
    std::exit(1);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: bench-push [--reps N] [--delay-ms MS] [--sizes MiB,MiB...] [--big MiB]\n"
                 "                  [--ftp-mib MiB] [--keep] [--work DIR]\n"
                 "  --reps      runs per measurement, the median is shown (5)\n"
                 "  --delay-ms  delay the proxy adds in each direction (1, a 2 ms round trip)\n"
                 "  --sizes     SFTP and curl images, on loopback and through the proxy (64,512)\n"
                 "  --big       one more image on loopback only, for peak memory (1024; 0: none)\n"
                 "  --ftp-mib   the image every tool pushes, our capped FTP push included (6)\n"
                 "  --keep      keep the work folder (images, servers' logs)\n");
    std::exit(2);
}

// An unknown option, a missing value or a size that is not positive ends the program through usage
// with exit code 2, before any server is started.
Options parse(int argc, char **argv, const fs::path &build)
{
    Options o;
    o.work = build / "bench-push-work";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves the loop's own index on, so the value is not read again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--reps")
            o.reps = std::max(1, std::atoi(value().c_str()));
        else if (a == "--delay-ms")
            o.delay_ms = std::atof(value().c_str());
        else if (a == "--sizes") {
            // A given list replaces the defaults. For "64,512" the first round takes 64 and moves
            // to position 3; the second finds no comma, takes the rest and ends the loop.
            o.sizes.clear();
            std::string v = value();
            for (size_t pos = 0; pos < v.size();) {
                size_t comma = v.find(',', pos);
                o.sizes.push_back(std::atoi(v.substr(pos, comma - pos).c_str()));
                pos = comma == std::string::npos ? v.size() : comma + 1;
            }
        } else if (a == "--big")
            o.big = std::atoi(value().c_str());
        else if (a == "--ftp-mib")
            o.ftp_mib = std::max(1, std::atoi(value().c_str()));
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--work")
            o.work = value();
        else
            usage();
    }
    // Size 0 would make image_path return the name of the link instead of an image. Text that is
    // no number also ends here, as atoi turns it into 0.
    for (int s : o.sizes)
        if (s <= 0)
            usage();
    return o;
}

// A file of `mib_count` MiB of a fast pseudo-random pattern (ssh compresses nothing by default,
// but no stage should find the data easier than an image).
void write_image(const fs::path &p, int mib_count, uint64_t seed)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    // An xorshift generator stuck at state 0 would yield only zeros; the added 1 avoids that for
    // seed 0. The same seed gives the same bytes, and the state runs on across blocks, so the file
    // is not one block repeated.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int m = 0; m < mib_count; ++m) {
        for (auto &w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        // The block's 131072 words of 8 bytes are exactly the 1048576 bytes written.
        out.write(reinterpret_cast<const char *>(block.data()), 1 << 20);
    }
    // A stream keeps its error state, so one check here covers a failed open and a failed write in
    // an earlier round.
    if (!out)
        die("cannot write " + p.string());
}

bool same_content(const fs::path &a, const fs::path &b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 22), bb(1 << 22);
    // A short read sets both the end and the fail state, which ends the loop after its bytes were
    // compared. A 64 MiB file takes 16 full reads and a 17th of 0 bytes that finds the end.
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
    }
    // A file that could not be opened skips the loop without reaching its end, so it counts as
    // different rather than as equal and empty.
    return fa.eof() && fb.eof();
}

// Runs one command to its end through peak_rss (beside this program), which reports its
// exit code, wall time and peak RSS.
Result run_measured(const fs::path &bin, const std::vector<std::string> &args,
                    const std::vector<std::string> &env_add, const fs::path &log)
{
    const fs::path result_file = log.parent_path() / "last-run.txt";
    // The additions go ahead of the inherited variables because getenv returns the first match
    // when a name occurs twice.
    std::vector<std::string> env_store(env_add);
    for (char **e = environ; *e; ++e)
        env_store.emplace_back(*e);
    // The pointers are collected only once the string list is complete: growing the list moves the
    // strings and would leave earlier pointers dangling.
    std::vector<char *> envp, argv;
    for (auto &e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args_store{(bin / "peak_rss").string(), result_file.string()};
    args_store.insert(args_store.end(), args.begin(), args.end());
    for (auto &a : args_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Opened for appending, so one log gathers the error output of all client runs in order.
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    Result r;
    r.run = true;
    std::error_code ec;
    // Without this, a run that writes no result could be credited with the figures of the run
    // before it.
    fs::remove(result_file, ec);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The result is already marked as run, so a failed start shows as FAILED and not as a dash.
    if (rc != 0)
        return r;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int code = -1;
    // Two exit codes count: that of peak_rss itself, which must be 0 for the file to be read, and
    // the measured command's, the first field in it. A line "0 2.5 5120 1.25" means success, 2.5
    // s, 5120 KiB and 1.25 s of CPU.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(realsrv::read_file(result_file).c_str(), "%d %lf %ld %lf", &code, &r.seconds,
                    &r.rss_kib, &r.cpu_seconds) == 4)
        r.ok = code == 0;
    return r;
}

// Round trip of a one-line request (FTP NOOP): the median and the least of nine, in
// milliseconds; -1 when unreachable.
std::pair<double, double> round_trip_ms(const std::string &address, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
        ::close(fd);
        return {-1, -1};
    }
    // Reads one byte at a time, so nothing beyond the newline is taken from the next reply. It
    // gives up when no byte arrives for five seconds or the connection closes.
    auto read_line = [&]() {
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
                return false;
            line.push_back(c);
        }
        return true;
    };
    std::vector<double> samples;
    // The server greets first. Were that line left unread, the first NOOP would be matched with
    // the greeting and each later one with the reply before it.
    if (read_line())
        for (int i = 0; i < 9; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            // Any reply line completes the trip, whatever its code, so no login is needed. A
            // failure ends the sampling, but the samples taken so far still count.
            if (::send(fd, "NOOP\r\n", 6, MSG_NOSIGNAL) != 6 || !read_line())
                break;
            samples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    ::close(fd);
    if (samples.empty())
        return {-1, -1};
    std::sort(samples.begin(), samples.end());
    // With nine samples this is the fifth smallest. After an early end with an even number it is
    // the upper of the two middle ones, for example the third of four.
    return {samples[samples.size() / 2], samples.front()};
}

std::string cell(const Result &r)
{
    if (!r.run)
        return "-";
    if (!r.ok)
        return "FAILED";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s, %.1f MiB", r.seconds, r.rss_kib / 1024.0);
    return buf;
}

// Use it in the order set_up, run, tear_down: run relies on the addresses, servers and login files
// made by set_up, and tear_down decides from the failure count whether the work folder stays.
class Bench {
public:
    Bench(Options o, fs::path bin) : o_(std::move(o)), bin_(std::move(bin)) {}

    // The order matters: the servers need the account, the disk check needs the work folder, sshd
    // needs the client's public key, and the proxy needs the server address. A step that fails
    // ends the program through die.
    void set_up()
    {
        std::string error;
        if (!realsrv::ensure_test_account(account_, error))
            die(error);
        std::error_code ec;
        // The folder is removed with all its content at each start, so --work must name one that
        // holds nothing else.
        fs::remove_all(o_.work, ec);
        if (!realsrv::make_dir(o_.work, 0755, 0, 0, error))
            die(error);
        // Passed to push_client as FWUPDATE_ROOT, which is why that client is given "/images/..."
        // while sftp and curl get the full path.
        root_ = o_.work / "root";
        fs::create_directories(root_ / "images");
        fs::create_directories(root_ / "tmp");
        check_disk();

        // OpenSSH's client logs in with a key: in batch mode it sends no password.
        std::string out;
        if (realsrv::run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                                  (o_.work / "client_key").string()},
                                 out) != 0)
            die("ssh-keygen: " + out);
        realsrv::SshdOptions so;
        so.authorized_key = realsrv::read_file(o_.work / "client_key.pub");
        // Drops the newline that ends the key file, leaving the key as a bare line.
        while (!so.authorized_key.empty() && so.authorized_key.back() == '\n')
            so.authorized_key.pop_back();

        sshd_ = std::make_unique<realsrv::SshdServer>(o_.work / "sshd", account_);
        vsftpd_ = std::make_unique<realsrv::VsftpdServer>(o_.work / "vsftpd", account_);
        const std::string key = o_.work.string();
        // Both servers must share one address, since the proxy has a single target. A taken port
        // for either one moves the pair to the next candidate; after eight candidates the
        // benchmark gives up.
        for (unsigned attempt = 0;; ++attempt) {
            if (attempt == 8)
                die("no free loopback address for the servers");
            server_ip_ = realsrv::loopback_address(key, attempt, 69);
            Ready r = sshd_->start(server_ip_, sftp_port, so, error);
            if (r == Ready::address_in_use)
                continue;
            if (r != Ready::yes)
                die(error);
            r = vsftpd_->start(server_ip_, ftp_port, error);
            if (r == Ready::address_in_use)
                continue;
            if (r != Ready::yes)
                die(error);
            break;
        }
        for (unsigned attempt = 0;; ++attempt) {
            if (attempt == 8)
                die("no free loopback address for the proxy");
            proxy_ip_ = realsrv::loopback_address(key + "|proxy", attempt, 69);
            // The proxy listens on the same port numbers as the servers, so it needs an address of
            // its own. A skipped candidate still uses up an attempt.
            if (proxy_ip_ == server_ip_)
                continue;
            char delay[32];
            std::snprintf(delay, sizeof delay, "%g", o_.delay_ms);
            fs::path log = o_.work / ("proxy-" + std::to_string(attempt) + ".log");
            // FTP sends file data over a second connection, to a port from the server's passive
            // range. The proxy therefore forwards that whole range besides the two login ports.
            if (!proxy_.start({(bin_ / "delay_proxy").string(), "--listen", proxy_ip_, "--target",
                               server_ip_, "--delay-ms", delay, "--port", std::to_string(sftp_port),
                               "--port", std::to_string(ftp_port), "--ports",
                               std::to_string(realsrv::pasv_min_port) + "-" +
                                   std::to_string(realsrv::pasv_max_port)},
                              log, error))
                die(error);
            // Waits for an SSH version line on the proxy's address, so no measurement starts
            // before the SSH link through the proxy answers.
            Ready r = realsrv::wait_for_greeting(proxy_ip_, sftp_port, "SSH-2.0-", proxy_, log,
                                                 std::chrono::seconds(10), error);
            if (r == Ready::address_in_use)
                continue;
            if (r != Ready::yes)
                die(error);
            break;
        }

        // push_client reads the password from this file and curl from the netrc file, so it
        // appears on neither command line. Both files are readable by their owner only.
        if (!realsrv::write_file_atomic(o_.work / "password", account_.password, 0600))
            die("cannot write the password file");
        std::string netrc;
        // One entry for each address, because curl looks up the login by the host in the URL.
        for (const auto &ip : {server_ip_, proxy_ip_})
            netrc += "machine " + ip + " login " + account_.user + " password " +
                     account_.password + "\n";
        if (!realsrv::write_file_atomic(o_.work / "netrc", netrc, 0600))
            die("cannot write the netrc file");
        // Written once for all sizes: it names the link, and make_image points the link at the
        // image of the current row.
        if (!realsrv::write_file_atomic(o_.work / "sftp.batch",
                                        "put " + image_path(0).string() + " /upload/bench.img\n",
                                        0644))
            die("cannot write the sftp batch file");
    }

    void run()
    {
        print_header();
        struct Row {
            int size;
            bool proxy;
            bool ftp;
        };
        // The defaults give seven rows: 64 and 512 MiB on both links, 1024 MiB on loopback, and 6
        // MiB on both links with our FTP push. Rows of equal size stand together, so the image is
        // written once for them.
        std::vector<Row> rows;
        for (int s : o_.sizes) {
            rows.push_back({s, false, false});
            rows.push_back({s, true, false});
        }
        if (o_.big > 0)
            rows.push_back({o_.big, false, false});
        rows.push_back({o_.ftp_mib, false, true});
        rows.push_back({o_.ftp_mib, true, true});

        std::vector<std::vector<std::string>> table;
        table.push_back({"image", "link", "sftp -b", "our SFTP", "SFTP ratio", "curl -T", "our FTP",
                         "FTP rate / cap"});
        for (const Row &row : rows) {
            make_image(row.size);
            // The tools take turns, so that a change in the machine's load hits them alike.
            std::vector<Result> runs[3];
            const Tool tools[3] = {Tool::openssh_sftp, Tool::our_sftp, Tool::curl_ftp};
            for (int rep = 0; rep < o_.reps; ++rep)
                for (int t = 0; t < 3; ++t)
                    if (runs[t].empty() || runs[t].back().ok)
                        runs[t].push_back(measure_once(tools[t], row.size, row.proxy, rep == 0));
            Result ssh = summary(runs[0]), ours = summary(runs[1]), curl = summary(runs[2]);
            // Our FTP push is held to its rate cap: one run, and the figure is its rate.
            Result ftp;
            if (row.ftp)
                ftp = measure_once(Tool::our_ftp, row.size, row.proxy, true);
            char ratio[32] = "-", rate[32] = "-";
            // Above 1 our push is the slower one: 3.00 s against 2.00 s prints 1.50. Both must
            // have succeeded, or the dash stays.
            if (ssh.ok && ours.ok)
                std::snprintf(ratio, sizeof ratio, "%.2f", ours.seconds / ssh.seconds);
            // The time covers the whole process, login included, so the figure stays below 1 even
            // when the sending keeps to the cap: 6 MiB in 26 s gives 25.6 / 26 = 0.9846.
            if (ftp.ok)
                std::snprintf(rate, sizeof rate, "%.4f",
                              row.size * mib / ftp.seconds / ftp_rate_cap);
            table.push_back({std::to_string(row.size) + " MiB", link_name(row.proxy), cell(ssh),
                             cell(ours), ratio, cell(curl), cell(ftp), rate});
        }
        print_table(table);
        print_algorithms();
    }

    void tear_down()
    {
        proxy_.stop();
        if (sshd_)
            sshd_->stop();
        if (vsftpd_)
            vsftpd_->stop();
        std::error_code ec;
        // Failure messages point to the logs in this folder, so a failed run keeps it even without
        // --keep.
        if (o_.keep || failures_ > 0)
            std::fprintf(stderr, "bench-push: kept %s\n", o_.work.c_str());
        else
            fs::remove_all(o_.work, ec);
    }

    int failures() const { return failures_; }

private:
    // Size 0 stands for the link, any other size for the image itself.
    fs::path image_path(int size) const
    {
        return root_ / "images" /
               (size == 0 ? "current.bin" : "img-" + std::to_string(size) + ".bin");
    }

    // One image on disk at a time; "current.bin" names it for the sftp batch file.
    void make_image(int size)
    {
        // Before the first image the current size is 0, so the removal aims at the link, which
        // does not exist yet; the error is ignored. Rows that repeat a size skip the writing.
        if (size != current_size_) {
            std::error_code ec;
            fs::remove(image_path(current_size_), ec);
            std::fprintf(stderr, "bench-push: writing a %d MiB image\n", size);
            write_image(image_path(size), size, static_cast<uint64_t>(size));
            current_size_ = size;
        }
        std::error_code ec;
        // A symlink cannot be created over an existing name, so the old one goes first.
        fs::remove(image_path(0), ec);
        fs::create_symlink(image_path(size), image_path(0), ec);
        if (ec)
            die("cannot link the current image: " + ec.message());
    }

    void check_disk() const
    {
        // Only the largest image counts, since the images are never on disk together.
        int largest = std::max(o_.big, o_.ftp_mib);
        for (int s : o_.sizes)
            largest = std::max(largest, s);
        struct statvfs sv {};
        if (::statvfs(o_.work.c_str(), &sv) == 0) {
            // Uses the blocks open to ordinary users, not those reserved for root. The default
            // 1024 MiB image asks for 2.2 * 1024 + 256 = 2508.8 MiB. When statvfs fails, the check
            // is skipped.
            double free_mib = static_cast<double>(sv.f_bavail) * sv.f_frsize / mib;
            // The image and the server's copy of it, with room to spare.
            if (free_mib < 2.2 * largest + 256)
                die("not enough free disk in " + o_.work.string() + " for a " +
                    std::to_string(largest) + " MiB image and its copy");
        }
    }

    std::string link_name(bool proxy) const
    {
        if (!proxy)
            return "loopback";
        char buf[48];
        // The option is the delay for one direction, so it is doubled: 1 ms shows as "proxy 2.0
        // ms".
        std::snprintf(buf, sizeof buf, "proxy %.1f ms", 2 * o_.delay_ms);
        return buf;
    }

    static const char *tool_name(Tool t)
    {
        switch (t) {
        case Tool::openssh_sftp: return "sftp -b";
        case Tool::our_sftp: return "our SFTP";
        case Tool::curl_ftp: return "curl -T";
        case Tool::our_ftp: return "our FTP";
        }
        return "?";
    }

    // One run of one tool; the stored file is checked for its size, and when asked for its
    // content too.
    Result measure_once(Tool tool, int size, bool proxy, bool check_content)
    {
        const std::string host = proxy ? proxy_ip_ : server_ip_;
        const bool sftp = tool == Tool::openssh_sftp || tool == Tool::our_sftp;
        // The two servers store uploads in different folders, but each tool uses the same file
        // name there.
        const fs::path stored = (sftp ? sshd_->upload_dir() : vsftpd_->upload_dir()) / "bench.img";
        const fs::path log = o_.work / "clients.log";
        std::vector<std::string> args, env;
        switch (tool) {
        case Tool::openssh_sftp:
            // These options keep the machine's own ssh configuration and known hosts out of the
            // run. The new server's key is accepted on first contact and recorded in the work
            // folder, so later runs compare against it.
            args = {"/usr/bin/sftp",
                    "-q",
                    "-b",
                    (o_.work / "sftp.batch").string(),
                    "-F",
                    "/dev/null",
                    "-i",
                    (o_.work / "client_key").string(),
                    "-o",
                    "IdentitiesOnly=yes",
                    "-o",
                    "UserKnownHostsFile=" + (o_.work / "known_hosts").string(),
                    "-o",
                    "GlobalKnownHostsFile=/dev/null",
                    "-o",
                    "StrictHostKeyChecking=accept-new",
                    "-P",
                    std::to_string(sftp_port),
                    account_.user + "@" + host};
            break;
        case Tool::our_sftp:
        case Tool::our_ftp:
            // One program serves both of our pushes; its first argument picks the protocol and the
            // port follows from it.
            args = {(bin_ / "push_client").string(),
                    sftp ? "sftp" : "ftp",
                    host,
                    std::to_string(sftp ? sftp_port : ftp_port),
                    account_.user,
                    (o_.work / "password").string(),
                    "/images/img-" + std::to_string(size) + ".bin",
                    "bench.img"};
            env = {"FWUPDATE_ROOT=" + root_.string()};
            break;
        case Tool::curl_ftp:
            // Without EPSV curl asks for the data port with PASV.
            args = {"/usr/bin/curl",
                    "-sS",
                    "--netrc-file",
                    (o_.work / "netrc").string(),
                    "--disable-epsv",
                    "-T",
                    image_path(size).string(),
                    "ftp://" + host + ":" + std::to_string(ftp_port) + "/upload/bench.img"};
            break;
        }
        std::error_code ec;
        // A file left from an earlier run would otherwise pass the size check for a push that
        // stored nothing.
        fs::remove(stored, ec);
        Result r = run_measured(bin_, args, env, log);
        // MiB to bytes, 64 becoming 67108864. The cast comes before the shift because an int would
        // overflow from 2048 MiB on.
        const uintmax_t want = static_cast<uintmax_t>(size) << 20;
        std::error_code size_ec;
        // A missing file makes file_size return the largest uintmax_t value, which never equals
        // the wanted size, so it counts as a failure. The checks run after the process ended and
        // do not add to its time.
        if (r.ok && (fs::file_size(stored, size_ec) != want ||
                     (check_content && !same_content(image_path(size), stored))))
            r.ok = false;
        std::fprintf(stderr, "bench-push: %d MiB %s %s: %s, %.2f s CPU\n", size,
                     link_name(proxy).c_str(), tool_name(tool), cell(r).c_str(), r.cpu_seconds);
        if (!r.ok) {
            ++failures_;
            std::fprintf(stderr, "bench-push: see %s and the servers' logs\n", log.c_str());
        }
        // Frees the space of the server's copy before the next run; the disk check allows for only
        // one copy.
        fs::remove(stored, ec);
        return r;
    }

    // The median time of the runs and the largest peak; a failed run fails the cell.
    static Result summary(std::vector<Result> runs)
    {
        if (runs.empty())
            return {};
        // Returning the failed run itself, with ok unset, makes cell print FAILED and keeps the
        // ratio a dash.
        for (const auto &r : runs)
            if (!r.ok)
                return r;
        std::sort(runs.begin(), runs.end(),
                  [](const Result &a, const Result &b) { return a.seconds < b.seconds; });
        // Five runs give the third fastest; four give the third as well, the slower of the middle
        // two. The CPU time stays that of this run, while the peak memory is raised to the largest
        // of all runs.
        Result median = runs[runs.size() / 2];
        for (const auto &r : runs)
            median.rss_kib = std::max(median.rss_kib, r.rss_kib);
        return median;
    }

    void print_header()
    {
        std::string versions;
        realsrv::run_command({"/usr/bin/dpkg-query", "-W", "-f=${Package} ${Version}, ",
                              "openssh-server", "openssh-client", "vsftpd", "curl"},
                             versions);
        std::string libs;
        realsrv::run_command({(bin_ / "push_client").string(), "--versions"}, libs);
        while (!libs.empty() && libs.back() == '\n')
            libs.pop_back();
        std::printf("Image push benchmark: %s%s\n", versions.c_str(), libs.c_str());
        // Taken before any image is pushed, so the transfers do not disturb the figures. An
        // unreachable address prints as -1.00.
        auto direct = round_trip_ms(server_ip_, ftp_port);
        auto proxied = round_trip_ms(proxy_ip_, ftp_port);
        std::printf("Round trip of an FTP NOOP (median, least of 9): loopback %.2f ms, %.2f ms; "
                    "proxy %.2f ms, %.2f ms. ",
                    direct.first, direct.second, proxied.first, proxied.second);
        std::printf("Each cell: median of %d runs (our FTP push: one), and the peak RSS of the "
                    "largest process of the run.\n\n",
                    o_.reps);
    }

    // What each SSH client negotiated with sshd, from the server's log: the key exchange and
    // the cipher set the fixed cost of a login and the cost of each byte.
    void print_algorithms() const
    {
        std::istringstream log(sshd_->log());
        // Keyed by client name, so the many logins of one client collapse into one entry and the
        // last login wins.
        std::map<std::string, std::string> seen;
        std::string line, client, kex;
        while (std::getline(log, line)) {
            auto after = [&](const std::string &head) -> std::string {
                size_t at = line.find(head);
                if (at == std::string::npos)
                    return {};
                std::string v = line.substr(at + head.size());
                size_t end = v.find(" [preauth]");
                return end == std::string::npos ? v : v.substr(0, end);
            };
            // The clients run one after another, so the last version and key exchange seen belong
            // to the same login as the cipher line that follows. The cipher line completes the
            // entry; the part from " compression" on is cut off.
            if (auto v = after("remote software version "); !v.empty())
                client = v.substr(0, v.find(' '));
            else if (auto v = after("kex: algorithm: "); !v.empty())
                kex = v;
            else if (auto v = after("kex: client->server cipher: "); !v.empty() && !client.empty())
                seen[client] = kex + ", " + v.substr(0, v.find(" compression"));
        }
        for (const auto &[who, what] : seen)
            std::printf("%s%s: %s", who == seen.begin()->first ? "\nNegotiated: " : "; ",
                        who.c_str(), what.c_str());
        if (!seen.empty())
            std::printf(".\n");
    }

    static void print_table(const std::vector<std::vector<std::string>> &t)
    {
        // The header row fixes the number of columns; no later row may have more cells, as its
        // width would be written past the end.
        std::vector<size_t> width(t[0].size(), 0);
        for (const auto &row : t)
            for (size_t c = 0; c < row.size(); ++c)
                width[c] = std::max(width[c], row[c].size());
        auto line = [&](const std::vector<std::string> &row) {
            std::printf("|");
            for (size_t c = 0; c < row.size(); ++c)
                std::printf(" %-*s |", static_cast<int>(width[c]), row[c].c_str());
            std::printf("\n");
        };
        line(t[0]);
        std::printf("|");
        // Two dashes more than the width cover the space on each side of a cell, so the rule lines
        // up with the rows.
        for (size_t c = 0; c < width.size(); ++c)
            std::printf("%s|", std::string(width[c] + 2, '-').c_str());
        std::printf("\n");
        for (size_t r = 1; r < t.size(); ++r)
            line(t[r]);
        std::fflush(stdout);
    }

    Options o_;
    fs::path bin_;
    fs::path root_;
    realsrv::TestAccount account_;
    std::unique_ptr<realsrv::SshdServer> sshd_;
    std::unique_ptr<realsrv::VsftpdServer> vsftpd_;
    // Declared after the servers, so it is destroyed before them.
    realsrv::ChildProcess proxy_;
    std::string server_ip_, proxy_ip_;
    int current_size_ = 0;
    // Counts each failed run, not each failed cell. A value above 0 keeps the work folder and
    // makes the exit code 1.
    int failures_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() != 0)
        die("needs root: starts sshd and vsftpd on ports 22 and 21 and uses the test account");
    // Taken from the running program's real path, so peak_rss, push_client and delay_proxy are
    // found beside it from any current directory. The folder above it holds the default work
    // folder.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    Options o = parse(argc, argv, bin.parent_path());
    Bench bench(o, bin);
    bench.set_up();
    bench.run();
    bench.tear_down();
    return bench.failures() == 0 ? 0 : 1;
}
