#include "serve.h"

#include "cli_wait.h"
#include "host_setup.h"
#include "layout.h"
#include "running_jobs.h"
#include "serve_settings.h"

#include <cimhost/thread_census.h>

#include <http_server.h>
#include <password_file.h>

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace cimhost::cli {
namespace {

const char *serve_usage()
{
    return "usage: cimhost serve [--config FILE] [--root DIR] [--listen ADDR:PORT]... [--https "
           "ADDR:PORT --cert FILE --key FILE]\n"
           "                     [--passwd FILE | --no-auth] [limits] [host options]\n"
           "  --config FILE        settings, one 'name = value' a line with the names of the\n"
           "                       options below (the installed cimhost reads\n"
           "                       /etc/cimhost/cimhost.conf when it is there); the command\n"
           "                       line wins, and its --listen/--https replace the file's\n"
           "  --listen ADDR:PORT   HTTP listener (repeatable; default 127.0.0.1:5988)\n"
           "  --https ADDR:PORT    HTTPS listener (repeatable; default 127.0.0.1:5989 when\n"
           "                       --cert and --key are given)\n"
           "  --cert FILE, --key FILE   PEM certificate and private key for HTTPS (the key\n"
           "                       readable by its owner only)\n"
           "  --tls-priorities TEXT  GnuTLS priorities of HTTPS (default\n"
           "                       NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA: TLS 1.2\n"
           "                       and 1.3 with forward-secret key exchanges only)\n"
           "  --passwd FILE        logins (user:crypt-hash lines, see cimhost passwd)\n"
           "  --no-auth            no authentication; refused unless every listener is loopback\n"
           "limits:\n"
           "  --workers N                 operations running at once (default 64)\n"
           "  --workers-per-class N       of them, at most N on calls to one class (default half\n"
           "                              of --workers), so that calls that wait on the\n"
           "                              network hold a few threads, never all\n"
           "  --max-body BYTES            largest request body (default 4194304)\n"
           "  --max-connections N         per listener (default 512)\n"
           "  --max-connections-per-ip N  per listener and client address (default 128)\n"
           "  --idle-timeout SECONDS      a silent connection is closed (default 30)\n"
           "  --request-timeout SECONDS   the whole request must arrive within (default 60)\n"
           "  --stop-timeout SECONDS      on SIGTERM, how long to wait for running jobs (default\n"
           "                              9000: an update's worst case, at FWUPDATE_TIME_SCALE)\n"
           "signals: SIGTERM/SIGINT refuse new requests and stop once running jobs have ended;\n"
           "  SIGHUP reads the password file and stop-timeout again\n"
           "host options: --repository DIR, --schema DIR, --mof FILE|DIR, --reg FILE|DIR,\n"
           "  --no-defaults, --provider-dir DIR, --esx-data FILE (as for the tool)\n"
           "exit: 0 stopped by SIGTERM or SIGINT, 1 could not start (listener, certificate, "
           "logins), 2 bad command line or settings\n";
}

// Takes a whole decimal number from 1 to max and leaves *out alone otherwise. "12x" fails because
// strtoull stops at the x, and "-1" needs its own test because strtoull would wrap it to a huge
// value. An overflowing number comes back as the largest unsigned long long, which is above every
// max passed here, so errno need not be read.
bool read_unsigned(const std::string &text, unsigned long long max, unsigned long long *out)
{
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end || text[0] == '-' || v < 1 || v > max)
        return false;
    *out = v;
    return true;
}

// Everything the settings file and the command line say.
struct ServeSettings {
    server::ServerOptions so;
    HostFiles files;
    double stop_timeout = 0; // seconds
};

// The words of the settings: the configuration file's (when there is one), then the command
// line's over them. 0, or the exit code after the message is written on `err` (-1: --help was
// answered).
int gather_words(int argc, char **argv, std::vector<Arg> *args, std::ostream &err)
{
    std::string config = layout().config_file;
    bool config_named = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << serve_usage();
            return -1;
        }
        if (a == "--config") {
            if (i + 1 >= argc) {
                err << "cimhost serve: option --config needs a value\n" << serve_usage();
                return 2;
            }
            config = argv[++i];
            config_named = true;
            continue;
        }
    }
    std::string why;
    std::error_code ec;
    if (!config.empty() && (config_named || std::filesystem::exists(config, ec)) &&
        !read_config(
            config, [](const std::string &p) { return layout().under_root(p); }, args, &why)) {
        err << "cimhost serve: " << why << "\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--config") {
            ++i;
            continue;
        }
        args->push_back({argv[i], ""});
    }
    return 0;
}

// Reads the words into the settings, one option at a time. The command line's listeners
// replace the file's, and its logins or no-auth replace the file's other choice.
class SettingsReader {
public:
    SettingsReader(const std::vector<Arg> &args, ServeSettings *out) : args_(args), out_(out) {}

    // False with the reason in `why` and the word's place (file:line, "" for the command
    // line) in `where`.
    bool read(std::string *why, std::string *where)
    {
        for (i_ = 0; i_ < args_.size(); ++i_) {
            const size_t at = i_;
            if (!option()) {
                *why = why_;
                *where = args_[at].where;
                return false;
            }
        }
        return true;
    }

    std::vector<std::string> http, https;

private:
    bool from_file() const { return !args_[i_].where.empty(); }
    const std::string &name() const { return args_[i_].text; }

    bool value(std::string *dest)
    {
        if (i_ + 1 >= args_.size()) {
            why_ = "option " + name() + " needs a value";
            return false;
        }
        *dest = args_[++i_].text;
        return true;
    }

    template <class T>
    bool number(unsigned long long max, T *dest)
    {
        const std::string a = name();
        const bool file = from_file();
        std::string text;
        unsigned long long v = 0;
        if (!value(&text))
            return false;
        if (!read_unsigned(text, max, &v)) {
            why_ = (file ? a.substr(2) : "option " + a) + " needs a number from 1 to " +
                   std::to_string(max);
            return false;
        }
        *dest = static_cast<T>(v);
        return true;
    }

    bool listener(std::vector<std::string> *list, bool *list_from_file)
    {
        const bool file = from_file();
        std::string text;
        if (!value(&text))
            return false;
        if (*list_from_file && !file) {
            list->clear();
            *list_from_file = false;
        }
        if (file)
            *list_from_file = true;
        list->push_back(text);
        return true;
    }

    bool option()
    {
        server::ServerOptions &so = out_->so;
        HostFiles &files = out_->files;
        const std::string a = name();
        const bool file = from_file();
        std::string s;
        if (a == "--listen")
            return listener(&http, &http_from_file_);
        if (a == "--https")
            return listener(&https, &https_from_file_);
        if (a == "--cert")
            return value(&so.cert_file);
        if (a == "--key")
            return value(&so.key_file);
        if (a == "--tls-priorities")
            return value(&so.tls_priorities);
        if (a == "--passwd") {
            const bool ok = value(&so.passwd_file);
            if (!file && no_auth_from_file_)
                so.no_auth = false;
            passwd_from_file_ = file;
            return ok;
        }
        if (a == "--no-auth") {
            so.no_auth = true;
            if (!file && passwd_from_file_)
                so.passwd_file.clear();
            no_auth_from_file_ = file;
            return true;
        }
        if (a == "--workers")
            return number(256, &so.workers);
        if (a == "--workers-per-class")
            return number(256, &so.workers_per_class);
        if (a == "--max-body")
            return number(1ull << 31, &so.max_body_bytes);
        if (a == "--max-connections")
            return number(65536, &so.max_connections);
        if (a == "--max-connections-per-ip")
            return number(65536, &so.max_connections_per_ip);
        if (a == "--idle-timeout")
            return number(86400, &so.idle_timeout_seconds);
        if (a == "--request-timeout")
            return number(86400, &so.request_seconds);
        if (a == "--stop-timeout") {
            unsigned long long secs = 0;
            const bool ok = number(7ull * 86400, &secs);
            out_->stop_timeout = static_cast<double>(secs);
            return ok;
        }
        if (a == "--root")
            return value(&files.root);
        if (a == "--repository")
            return value(&files.repository);
        if (a == "--schema")
            return value(&files.schema_dir);
        if (a == "--mof" || a == "--reg") {
            const bool ok = value(&s);
            (a == "--mof" ? files.mof : files.reg).push_back(s);
            return ok;
        }
        if (a == "--no-defaults") {
            files.defaults = false;
            return true;
        }
        if (a == "--provider-dir")
            return value(&files.provider_dir);
        if (a == "--esx-data")
            return value(&files.esx_data);
        why_ = "unknown option " + a;
        return false;
    }

    const std::vector<Arg> &args_;
    ServeSettings *out_;
    size_t i_ = 0;
    std::string why_;
    bool http_from_file_ = false, https_from_file_ = false;
    bool passwd_from_file_ = false, no_auth_from_file_ = false;
};

// The listeners named, or the default ones: plain HTTP on the loopback, and HTTPS beside it
// when a certificate and key are given.
bool add_listeners(std::vector<std::string> http, std::vector<std::string> https,
                   server::ServerOptions *so, std::string *why)
{
    if (http.empty() && https.empty())
        http.push_back("127.0.0.1:5988");
    if (https.empty() && !so->cert_file.empty() && !so->key_file.empty() && http.size() == 1 &&
        http[0] == "127.0.0.1:5988")
        https.push_back("127.0.0.1:5989");
    for (const auto &[list, tls] : {std::pair{&http, false}, std::pair{&https, true}})
        for (const auto &text : *list) {
            server::Listen l;
            if (!server::parse_listen(text, tls, &l, why))
                return false;
            so->listen.push_back(l);
        }
    return true;
}

// Reads the settings file (when there is one) and then the command line over it. 0, or the exit
// code after the message is written on `err` (-1: --help was answered).
int read_settings(int argc, char **argv, ServeSettings *out, std::ostream &err)
{
    std::vector<Arg> args;
    if (int code = gather_words(argc, argv, &args, err))
        return code;
    out->stop_timeout = update_worst_case_seconds();
    SettingsReader reader(args, out);
    std::string why, where;
    if (!reader.read(&why, &where)) {
        if (!where.empty())
            err << "cimhost serve: " << where << ": " << why << "\n";
        else
            err << "cimhost serve: " << why << "\n" << serve_usage();
        return 2;
    }
    if (!add_listeners(reader.http, reader.https, &out->so, &why) ||
        !server::check_options(out->so, &why)) {
        err << "cimhost serve: " << why << "\n";
        return 2;
    }
    return 0;
}

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

// SIGHUP: the settings read again; the logins and the stop limit change now, everything else
// at the next restart.
void reload(int argc, char **argv, server::Server &srv, ServeSettings &live)
{
    ServeSettings fresh;
    std::ostringstream complaint;
    const int rc = read_settings(argc, argv, &fresh, complaint);
    if (rc != 0) {
        std::string why = complaint.str();
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        server::log_line("SIGHUP: settings not read again (%s); nothing changed",
                         why.substr(0, why.find('\n')).c_str());
        return;
    }
    std::string why;
    if (!live.so.no_auth && !fresh.so.no_auth) {
        if (!srv.reload_logins(fresh.so.passwd_file, &why)) {
            server::log_line("SIGHUP: logins not read again: %s; the previous logins stay",
                             why.c_str());
            return;
        }
        live.so.passwd_file = fresh.so.passwd_file;
    }
    live.stop_timeout = fresh.stop_timeout;
    if (fresh.so.no_auth != live.so.no_auth)
        server::log_line("SIGHUP: no-auth changed: takes effect at the next restart");
    server::log_line("SIGHUP: logins and stop-timeout read again (stop-timeout %.0f s)",
                     live.stop_timeout);
}

// Waits, after the server stopped taking requests, until no job runs and no operation is in
// flight, or the stop limit passes. A second SIGTERM or SIGINT is answered with what stopping
// now would cost, and the wait goes on: only SIGKILL stops the server under a flash. True when
// everything ended.
bool wait_for_running_work(Host &host, server::Server &srv, const sigset_t &signals, int argc,
                           char **argv, ServeSettings &live,
                           const std::vector<pid_t> &threads_serving)
{
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    std::map<std::string, std::string> announced;
    unsigned announced_ops = 0;
    for (;;) {
        const std::vector<RunningJob> jobs = running_jobs(host);
        const unsigned ops = srv.running_operations();
        if (jobs.empty() && ops == 0)
            return true;
        // A job that reads as running while no thread of a provider runs at all cannot end
        // any more (its status is no longer read): nothing is cut short by stopping.
        // Each open connection has a thread of its own, which is not a provider's; threads are
        // told apart by id, since counts taken at different moments drift (a connection's
        // thread ends before the server hears of it).
        if (ops == 0 && !threads_serving.empty() &&
            threads_started_since(threads_serving, srv.connection_thread_ids()) == 0) {
            server::log_line("job %s reads as running (%s), but no provider thread runs: "
                             "stopping",
                             jobs.front().id.c_str(), jobs.front().status.c_str());
            return true;
        }
        for (const RunningJob &j : jobs) {
            auto it = announced.find(j.id);
            if (it == announced.end() || it->second != j.status) {
                server::log_line("waiting for job %s (%s) to end before stopping", j.id.c_str(),
                                 j.status.c_str());
                announced[j.id] = j.status;
            }
        }
        if (ops != announced_ops && jobs.empty()) {
            server::log_line("waiting for %u running request(s) to end before stopping", ops);
            announced_ops = ops;
        }
        const double waited = std::chrono::duration<double>(clock::now() - started).count();
        if (waited >= live.stop_timeout) {
            server::log_line("stop-timeout of %.0f s reached with %zu job(s) running: exiting "
                             "without ending them (the providers stay as they are)",
                             live.stop_timeout, jobs.size());
            return false;
        }
        timespec pause{0, 200 * 1000 * 1000};
        const int sig = sigtimedwait(&signals, nullptr, &pause);
        if (sig == SIGHUP) {
            reload(argc, argv, srv, live);
        } else if (sig == SIGTERM || sig == SIGINT) {
            const std::string first =
                jobs.empty() ? std::string("a running request")
                             : "job " + jobs.front().id + " (" + jobs.front().status + ")";
            server::log_line(
                "%s again: still waiting for %s. Stopping now would abandon the firmware update "
                "and may leave the QBX mid-flash; it may take up to %s more. Only SIGKILL "
                "stops the server at once, at that cost.",
                signal_name(sig), first.c_str(), duration_text(live.stop_timeout - waited).c_str());
        }
    }
}

// Signals are taken by this thread alone: every thread started from here on (server,
// workers, providers' own) inherits the mask. The set to wait on.
sigset_t take_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Providers are loaded once, up front, and stay for the life of the server, as a broker keeps
// them: jobs and the job provider's records live across requests.
void load_every_provider(Host &host)
{
    std::set<std::string> providers;
    for (const auto &r : host.registrations())
        providers.insert(r.provider);
    for (const auto &p : providers) {
        Status st = host.load_provider(p);
        if (!st.ok())
            server::log_line("provider %s not loaded: %s", p.c_str(), st.message.c_str());
    }
}

} // namespace

int serve_main(int argc, char **argv)
{
    ServeSettings live;
    if (int rc = read_settings(argc, argv, &live, std::cerr); rc != 0)
        return rc < 0 ? 0 : rc;
    std::string why;
    const sigset_t signals = take_signals();
    std::unique_ptr<Host> host = make_host(live.files, &why);
    if (!host) {
        std::cerr << "cimhost serve: " << why << "\n";
        return 2;
    }
    load_every_provider(*host);
    {
        server::Server srv(*host, live.so);
        if (!srv.start(&why)) {
            std::cerr << "cimhost serve: " << why << "\n";
            return 1;
        }
        // What runs once the server serves: the providers' job threads come on top.
        const std::vector<pid_t> threads_serving = cimhost::thread_ids();
        server::log_line("ready");
        int sig = 0;
        for (;;) {
            sigwait(&signals, &sig);
            if (sig != SIGHUP)
                break;
            reload(argc, argv, srv, live);
        }
        server::log_line("%s: stopping: new requests are refused, running jobs end first",
                         signal_name(sig));
        srv.refuse_new_requests();
        if (!wait_for_running_work(*host, srv, signals, argc, argv, live, threads_serving)) {
            // Tearing the providers down under a running job would crash it: leave as is.
            std::cerr.flush();
            _exit(1);
        }
        if (!srv.stop()) {
            // A provider call that never returns cannot be cleaned up after: the stop is
            // honoured without the providers' cleanup.
            server::log_line("stopped without the providers' cleanup");
            std::cerr.flush();
            _exit(1);
        }
        // A job that has ended leaves its thread a moment for its tidying-up (its slot, its
        // locks); the providers go only after it.
        constexpr double tidy_up_limit_seconds = 30.0;
        if (!wait_for_threads(threads_serving, tidy_up_limit_seconds))
            server::log_line("a provider's thread still runs %.0f s after its job ended",
                             tidy_up_limit_seconds);
    }
    host.reset(); // the providers' cleanup
    server::log_line("stopped");
    return 0;
}

int passwd_main(int argc, char **argv)
{
    const char *usage =
        "usage: cimhost passwd FILE USER   adds or replaces USER's login in FILE\n"
        "  the password is read from standard input (asked twice on a terminal)\n"
        "exit: 0 done, 1 the file could not be written, 2 bad command line, user name or "
        "password\n";
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << usage;
        return 0;
    }
    if (argc != 3) {
        std::cerr << usage;
        return 2;
    }
    // Refused before the password is asked for, as set_password would refuse it.
    const std::string user = argv[2];
    bool user_ok = !user.empty() && user.size() <= 64;
    for (unsigned char ch : user)
        if (ch == ':' || ch < 0x20)
            user_ok = false;
    if (!user_ok) {
        std::cerr << "cimhost passwd: a user name must be 1 to 64 characters without ':' or "
                     "control characters\n";
        return 2;
    }
    std::string password;
    const bool tty = isatty(0);
    termios saved{};
    if (tty) {
        // Echo off before the prompt: what is typed after it is never shown.
        tcgetattr(0, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &quiet);
        std::cerr << "password for " << argv[2] << ": " << std::flush;
    }
    std::getline(std::cin, password);
    std::string again;
    if (tty) {
        // A typing error would lock the user out: a terminal asks once more.
        std::cerr << "\nagain: " << std::flush;
        std::getline(std::cin, again);
        tcsetattr(0, TCSANOW, &saved);
        std::cerr << "\n";
    }
    const bool differ = tty && again != password;
    explicit_bzero(again.data(), again.size());
    if (differ) {
        explicit_bzero(password.data(), password.size());
        std::cerr << "cimhost passwd: the two passwords differ\n";
        return 2;
    }
    if (password.empty()) {
        std::cerr << "cimhost passwd: an empty password is not taken\n";
        return 2;
    }
    std::string why;
    bool ok = server::set_password(argv[1], argv[2], password, &why);
    explicit_bzero(password.data(), password.size());
    if (!ok) {
        std::cerr << "cimhost passwd: " << why << "\n";
        return 1;
    }
    return 0;
}

} // namespace cimhost::cli
