#include "serve.h"

#include "host_setup.h"

#include <http_server.h>
#include <password_file.h>

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <set>

namespace cimhost::cli {
namespace {

const char *serve_usage()
{
    return "usage: cimhost serve [--root DIR] [--listen ADDR:PORT]... [--https ADDR:PORT --cert "
           "FILE --key FILE]\n"
           "                     [--passwd FILE | --no-auth] [limits] [host options]\n"
           "  --listen ADDR:PORT   HTTP listener (repeatable; default 127.0.0.1:5988)\n"
           "  --https ADDR:PORT    HTTPS listener (repeatable; default 127.0.0.1:5989 when\n"
           "                       --cert and --key are given)\n"
           "  --cert FILE, --key FILE   PEM certificate and private key for HTTPS\n"
           "  --passwd FILE        logins (user:crypt-hash lines, see cimhost passwd)\n"
           "  --no-auth            no authentication; refused unless every listener is loopback\n"
           "limits:\n"
           "  --workers N                 threads running operations (default 8)\n"
           "  --max-body BYTES            largest request body (default 4194304)\n"
           "  --max-connections N         per listener (default 512)\n"
           "  --max-connections-per-ip N  per listener and client address (default 128)\n"
           "  --idle-timeout SECONDS      a silent connection is closed (default 30)\n"
           "  --request-timeout SECONDS   the whole request must arrive within (default 60)\n"
           "host options: --schema DIR, --mof FILE|DIR, --reg FILE|DIR, --no-defaults,\n"
           "  --provider-dir DIR, --esx-data FILE (as for the tool)\n";
}

bool read_unsigned(const std::string &text, unsigned long long max, unsigned long long *out)
{
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end || text[0] == '-' || v < 1 || v > max)
        return false;
    *out = v;
    return true;
}

} // namespace

int serve_main(int argc, char **argv)
{
    server::ServerOptions so;
    HostFiles files;
    std::vector<std::string> http, https;
    std::string why;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string *dest) {
            if (i + 1 >= argc) {
                why = "option " + a + " needs a value";
                return false;
            }
            *dest = argv[++i];
            return true;
        };
        auto number = [&](unsigned long long max, auto *dest) {
            std::string text;
            unsigned long long v = 0;
            if (!value(&text))
                return false;
            if (!read_unsigned(text, max, &v)) {
                why = "option " + a + " needs a number from 1 to " + std::to_string(max);
                return false;
            }
            *dest = static_cast<std::remove_pointer_t<decltype(dest)>>(v);
            return true;
        };
        std::string s;
        bool ok = true;
        if (a == "-h" || a == "--help") {
            std::cout << serve_usage();
            return 0;
        } else if (a == "--listen") {
            ok = value(&s);
            http.push_back(s);
        } else if (a == "--https") {
            ok = value(&s);
            https.push_back(s);
        } else if (a == "--cert") {
            ok = value(&so.cert_file);
        } else if (a == "--key") {
            ok = value(&so.key_file);
        } else if (a == "--passwd") {
            ok = value(&so.passwd_file);
        } else if (a == "--no-auth") {
            so.no_auth = true;
        } else if (a == "--workers") {
            ok = number(256, &so.workers);
        } else if (a == "--max-body") {
            ok = number(1ull << 31, &so.max_body_bytes);
        } else if (a == "--max-connections") {
            ok = number(65536, &so.max_connections);
        } else if (a == "--max-connections-per-ip") {
            ok = number(65536, &so.max_connections_per_ip);
        } else if (a == "--idle-timeout") {
            ok = number(86400, &so.idle_timeout_seconds);
        } else if (a == "--request-timeout") {
            ok = number(86400, &so.request_seconds);
        } else if (a == "--root") {
            ok = value(&files.root);
        } else if (a == "--schema") {
            ok = value(&files.schema_dir);
        } else if (a == "--mof") {
            ok = value(&s);
            files.mof.push_back(s);
        } else if (a == "--reg") {
            ok = value(&s);
            files.reg.push_back(s);
        } else if (a == "--no-defaults") {
            files.defaults = false;
        } else if (a == "--provider-dir") {
            ok = value(&files.provider_dir);
        } else if (a == "--esx-data") {
            ok = value(&files.esx_data);
        } else {
            why = "unknown option " + a;
            ok = false;
        }
        if (!ok) {
            std::cerr << "cimhost serve: " << why << "\n" << serve_usage();
            return 2;
        }
    }
    if (http.empty() && https.empty())
        http.push_back("127.0.0.1:5988");
    if (https.empty() && !so.cert_file.empty() && !so.key_file.empty() && http.size() == 1 &&
        http[0] == "127.0.0.1:5988")
        https.push_back("127.0.0.1:5989");
    for (const auto &[list, tls] : {std::pair{&http, false}, std::pair{&https, true}})
        for (const auto &text : *list) {
            server::Listen l;
            if (!server::parse_listen(text, tls, &l, &why)) {
                std::cerr << "cimhost serve: " << why << "\n";
                return 2;
            }
            so.listen.push_back(l);
        }
    if (!server::check_options(so, &why)) {
        std::cerr << "cimhost serve: " << why << "\n";
        return 2;
    }

    // Signals are taken by this thread alone: every thread started from here on (server,
    // workers, providers' own) inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Host> host = make_host(files, &why);
    if (!host) {
        std::cerr << "cimhost serve: " << why << "\n";
        return 2;
    }
    // Providers are loaded once, up front, and stay for the life of the server, as a broker
    // keeps them: jobs and the job provider's records live across requests.
    std::set<std::string> providers;
    for (const auto &r : host->registrations())
        providers.insert(r.provider);
    for (const auto &p : providers) {
        Status st = host->load_provider(p);
        if (!st.ok())
            server::log_line("provider %s not loaded: %s", p.c_str(), st.message.c_str());
    }
    int code = 0;
    {
        server::Server srv(*host, so);
        if (!srv.start(&why)) {
            std::cerr << "cimhost serve: " << why << "\n";
            return 1;
        }
        server::log_line("ready");
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server::log_line("%s: stopping", sig == SIGTERM ? "SIGTERM" : "SIGINT");
        srv.stop();
    }
    host.reset(); // the providers' cleanup
    server::log_line("stopped");
    return code;
}

int passwd_main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: cimhost passwd FILE USER   (the password is read from standard "
                     "input)\n";
        return 2;
    }
    std::string password;
    const bool tty = isatty(0);
    termios saved{};
    if (tty) {
        std::cerr << "password for " << argv[2] << ": " << std::flush;
        tcgetattr(0, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &quiet);
    }
    std::getline(std::cin, password);
    if (tty) {
        tcsetattr(0, TCSANOW, &saved);
        std::cerr << "\n";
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
