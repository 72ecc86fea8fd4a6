// The CIM-XML server's HTTP side, on libmicrohttpd (with GnuTLS for HTTPS): listeners,
// Basic authentication, the protocol checks of CIM over HTTP, bounds on requests and
// connections. Each connection has a thread of its own, on which its requests are read, run
// and answered, so that a slow provider call never stalls the connections of others; how
// many calls run at once, in all and per class, is bounded.
#pragma once

#include "cimxml_operations.h"
#include "login_queue.h"
#include "password_file.h"

#include <cimhost/host.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace cimhost::server {

struct Listen {
    std::string address; // numeric IPv4 or IPv6 address
    unsigned port = 0;
    bool tls = false;
};

struct ServerOptions {
    std::vector<Listen> listen;
    std::string cert_file, key_file; // PEM, for the HTTPS listeners; the key owner-only
    // GnuTLS priorities of the HTTPS listeners: TLS 1.2 and 1.3, forward-secret key
    // exchanges only (no static RSA).
    std::string tls_priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA";
    std::string passwd_file; // empty with no_auth
    bool no_auth = false;
    std::string realm = "cimhost";

    size_t max_body_bytes = 4u << 20;      // a larger request is refused (413)
    size_t max_header_bytes = 32u << 10;   // per connection, headers included
    unsigned max_connections = 512;        // per listener
    unsigned max_connections_per_ip = 128; // per listener and client address
    unsigned idle_timeout_seconds = 30;    // a connection silent this long is closed
    unsigned request_seconds = 60;         // the whole body must arrive within this
    unsigned workers = 64;                 // operations running at once; 64 measured best
    unsigned workers_per_class = 0;        // of them, at most this many on one class (0: half)
    unsigned stop_seconds = 30;            // a stop waits this long for running operations

    unsigned login_cache_seconds = 30; // a successful login is remembered this long (0: never)
    LoginPolicy login;                 // threads and per-address delays of password checks
};

// "ADDR:PORT" or "[ADDR6]:PORT"; false with the reason otherwise.
bool parse_listen(const std::string &text, bool tls, Listen *out, std::string *why);
bool is_loopback(const std::string &address);

// Checks that go before anything listens: --no-auth only on loopback, TLS files given.
bool check_options(const ServerOptions &o, std::string *why);

class Server {
public:
    Server(Host &host, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Reads the password file and certificates and starts every listener.
    bool start(std::string *why);
    // Stops accepting, answers what has not begun 503, lets running operations end, closes
    // every connection. False when some operation was still running after stop_seconds: the
    // server is then left as it is and the process should end at once (a provider call that
    // never returns cannot be cleaned up after). Idempotent.
    bool stop();
    // Re-reads the password file (thread-safe, while serving); the logins remembered so far
    // are forgotten. False with the reason, the logins held so far then staying.
    bool reload_passwords(std::string *why);

    // The start/stop/reload surface of a stop that waits for running work.
    // From now on every new request is answered 503 ("the server is stopping"), so that a
    // client is told clearly while the server waits for running jobs before it stops.
    void refuse_new_requests();
    // Requests whose body is in and whose answer is not yet out: parsed, waiting or running.
    unsigned running_operations() const;
    // The thread ids of the connections that have read a request (each has a thread of its
    // own), for a census of the process's threads that looks for the providers' own. A
    // connection that has not read one yet is missing: a census then counts one thread too
    // many, never one too few.
    std::vector<pid_t> connection_thread_ids() const;
    // Reads the password file again and uses it for every later login; false with the reason
    // (the logins in use stay) on an unreadable or malformed file.
    bool reload_logins(const std::string &passwd_file, std::string *why);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The operator's log of the server: one time-stamped line on standard error. Never given a
// password.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace cimhost::server
