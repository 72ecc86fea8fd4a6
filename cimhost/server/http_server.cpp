#include "http_server.h"

#include "basic_auth.h"
#include "call_gate.h"
#include "cimxml_request.h"
#include "http_headers.h"
#include "log_text.h"
#include "login_cache.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace cimhost::server {

// Formats into local buffers and writes the line with a single fprintf, so lines from the daemon
// and worker threads do not mix. Text beyond 1023 characters is cut off. The time is UTC, as the Z
// says.
void log_line(const char *fmt, ...)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm tm_now;
    gmtime_r(&now, &tm_now);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_now);
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s cimhost: %s\n", stamp, text);
    std::fflush(stderr);
}

bool is_loopback(const std::string &address)
{
    in_addr a4;
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, address.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

// Fills *out only on success and *why only on failure. Host names are refused, so no name lookup
// happens at start and is_loopback() can judge the result.
bool parse_listen(const std::string &text, bool tls, Listen *out, std::string *why)
{
    std::string addr, port;
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:5989" the bracket closes at index 4, the address is the 3 characters from
        // index 1, and the port starts at index 6.
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *why = "listen address '" + text + "' is not [ADDR]:PORT";
            return false;
        }
        addr = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon separates the port, since an IPv6 address written without brackets has
        // colons of its own.
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            *why = "listen address '" + text + "' is not ADDR:PORT";
            return false;
        }
        addr = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    in_addr a4;
    in6_addr a6;
    if (inet_pton(AF_INET, addr.c_str(), &a4) != 1 && inet_pton(AF_INET6, addr.c_str(), &a6) != 1) {
        *why = "listen address '" + addr + "' is not a numeric IP address";
        return false;
    }
    char *end = nullptr;
    unsigned long p = port.empty() ? 0 : std::strtoul(port.c_str(), &end, 10);
    // The empty test must come first: strtoul is skipped for an empty port, and end is then still
    // null. A non-zero *end means trailing characters, as in "5989x".
    if (port.empty() || *end || p < 1 || p > 65535) {
        *why = "listen port '" + port + "' is not 1..65535";
        return false;
    }
    *out = Listen{addr, static_cast<unsigned>(p), tls};
    return true;
}

// Looks only at how the options fit together and opens no file. start() runs it before anything
// else, so a refused combination leaves nothing to undo.
bool check_options(const ServerOptions &o, std::string *why)
{
    if (o.listen.empty()) {
        *why = "nothing to listen on";
        return false;
    }
    if (o.no_auth && !o.passwd_file.empty()) {
        *why = "--no-auth and --passwd exclude each other";
        return false;
    }
    // One address outside loopback is enough to refuse the whole set, because no_auth applies to
    // all listeners alike.
    if (o.no_auth)
        for (const auto &l : o.listen)
            if (!is_loopback(l.address)) {
                *why = "--no-auth is refused: " + l.address +
                       " is not a loopback address, and anyone who reaches it could update the "
                       "firmware";
                return false;
            }
    if (!o.no_auth && o.passwd_file.empty()) {
        *why = "authentication is required: give --passwd FILE (or --no-auth on loopback only)";
        return false;
    }
    // A single TLS listener makes both files necessary; plain listeners alone need neither.
    bool tls = false;
    for (const auto &l : o.listen)
        tls = tls || l.tls;
    if (tls && (o.cert_file.empty() || o.key_file.empty())) {
        *why = "--https needs --cert FILE and --key FILE";
        return false;
    }
    return true;
}

namespace {

// What send() turns into an HTTP response. With auth_challenge set, the library's Basic
// authentication answer is used and status is not consulted.
struct Answer {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool auth_challenge = false;
};

// One request on one connection, from its headers to its answer.
struct Exchange {
    // reading: headers in, body arriving; answered: the answer is queued.
    enum class Phase { reading, answered };
    Phase phase = Phase::reading;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string body;
    std::string host_header, cim_method, cim_object, client;
    Answer answer;
    bool auth_ok = false, auth_dropped = false;
    bool too_large = false; // the body went over the limit: dropped as it comes
};

// An absent header and an empty one look the same to the caller.
std::string header(MHD_Connection *c, const char *name)
{
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? v : "";
}

std::string client_of(MHD_Connection *c)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return "?";
    char buf[INET6_ADDRSTRLEN] = "?";
    const sockaddr *sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf,
                  sizeof buf);
    return buf;
}

// Builds a plain-text failure answer. A null or empty cim_error leaves out the CIMError header,
// for failures that are plain HTTP matters such as 405 or 413.
Answer protocol_error(unsigned status, const char *cim_error, const std::string &text)
{
    Answer a;
    a.status = status;
    a.body = text + "\n";
    if (cim_error && *cim_error)
        a.headers.emplace_back("CIMError", cim_error);
    a.headers.emplace_back("Content-Type", "text/plain; charset=\"utf-8\"");
    return a;
}

bool same_ci(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string read_file(const std::string &path, std::string *why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Passes the library's own messages to log_line(), which adds a newline itself, so trailing ones
// are removed first.
void mhd_log(void *, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    size_t n = std::strlen(text);
    while (n && text[n - 1] == '\n')
        text[--n] = '\0';
    log_line("http: %s", text);
}

// One connection as the server follows it beside libmicrohttpd: when its current request
// began (accepted, or the previous answer done) and whether it is still only sending.
struct Listener;
struct Tracked {
    Listener *owner = nullptr;
    MHD_socket fd = MHD_INVALID_SOCKET;
    std::string client;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    bool busy = false; // being authenticated or run: never cut
    bool cut = false;  // shut down by us, closing
    // The connection's own thread, once it has read a request (0 before): a census of the
    // process's threads tells it from a provider's by this id, not by a count that libmicrohttpd
    // lowers only after the thread is gone.
    std::atomic<pid_t> thread{0};
};

// The connections of one listener.
struct Listener {
    struct Server::Impl *server = nullptr;
    std::mutex mutex;
    std::list<Tracked *> connections; // oldest first
};

void set_busy(Tracked *t, bool busy, bool new_request = false)
{
    if (!t)
        return;
    std::lock_guard<std::mutex> lock(t->owner->mutex);
    t->busy = busy;
    if (new_request)
        t->since = std::chrono::steady_clock::now();
}

} // namespace

struct Server::Impl {
    Impl(Host &h, ServerOptions o)
        : host(h), options(std::move(o)), dispatcher(h),
          login_cache(std::chrono::seconds(options.login_cache_seconds))
    {}

    Host &host;
    ServerOptions options;
    cimxml::Dispatcher dispatcher;
    PasswordFile passwords;
    LoginCache login_cache;
    LineLimit failed_login_lines{20, std::chrono::seconds(10)};
    std::string cert, key;
    std::unique_ptr<CallGate> gate;
    std::unique_ptr<LoginQueue> logins;
    // Housekeeping: the held-back log lines' counts now and then.
    std::thread housekeeper;
    std::mutex house_mutex;
    std::condition_variable house_cv;
    bool house_stop = false;
    std::vector<MHD_Daemon *> daemons;
    std::mutex stop_mutex;
    bool stopped = false, stopped_cleanly = true;
    // A stop that waits for running work: new requests refused while the server waits;
    // requests whose body is in and whose answer is not yet queued.
    std::atomic<bool> refusing{false};
    std::atomic<unsigned> in_flight{0};

    static MHD_Result on_request(void *cls, MHD_Connection *c, const char *url, const char *method,
                                 const char *version, const char *upload, size_t *upload_size,
                                 void **state);
    static void on_completed(void *cls, MHD_Connection *c, void **state,
                             MHD_RequestTerminationCode why);
    static void on_connection(void *cls, MHD_Connection *c, void **socket_context,
                              MHD_ConnectionNotificationCode code);
    static Tracked *tracked(MHD_Connection *c);
    void cut_overdue();

    std::vector<std::unique_ptr<Listener>> listeners;
    LineLimit cut_lines{10, std::chrono::seconds(10)};

    MHD_Result first_call(MHD_Connection *c, const char *method, Exchange *x);
    MHD_Result after_login(MHD_Connection *c, Exchange *x);
    MHD_Result send(MHD_Connection *c, Exchange *x);
    bool check_login(const std::string &client, const std::shared_ptr<Credentials> &creds,
                     uint64_t generation, bool *dropped);
    void run_request(Exchange *x, MHD_socket fd);
    void login_failed(const std::string &user, const std::string &client, const char *why);
    void housekeeping();
};

void Server::Impl::login_failed(const std::string &user, const std::string &client, const char *why)
{
    unsigned long held = 0;
    if (!failed_login_lines.allow(&held))
        return;
    if (held)
        log_line("%lu further failed logins were not logged", held);
    log_line("authentication failed for user '%s' from %s%s%s", escaped(user).c_str(),
             client.c_str(), why ? ": " : "", why ? why : "");
}

void Server::Impl::housekeeping()
{
    std::unique_lock<std::mutex> lock(house_mutex);
    while (!house_stop) {
        house_cv.wait_for(lock, std::chrono::milliseconds(250));
        if (unsigned long held = failed_login_lines.flush())
            log_line("%lu further failed logins were not logged", held);
        if (unsigned long held = cut_lines.flush())
            log_line("%lu further connection cuts were not logged", held);
        lock.unlock();
        cut_overdue();
        lock.lock();
    }
}

MHD_Result Server::Impl::send(MHD_Connection *c, Exchange *x)
{
    x->phase = Exchange::Phase::answered;
    const Answer &a = x->answer;
    // The body is handed over, not copied: the response frees it when it is sent.
    auto *body = new std::string(std::move(x->answer.body));
    MHD_Response *r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void *cls) { delete static_cast<std::string *>(cls); },
        body);
    if (!r) {
        delete body;
        return MHD_NO;
    }
    for (const auto &[k, v] : a.headers)
        MHD_add_response_header(r, k.c_str(), v.c_str());
    MHD_Result res = a.auth_challenge
                         ? MHD_queue_basic_auth_fail_response(c, options.realm.c_str(), r)
                         : MHD_queue_response(c, a.status, r);
    MHD_destroy_response(r);
    return res;
}

MHD_Result Server::Impl::first_call(MHD_Connection *c, const char *method, Exchange *x)
{
    // The address is known from the connection's start, not looked up again per request.
    const Tracked *t = tracked(c);
    x->client = t ? t->client : client_of(c);
    x->host_header = header(c, "Host");
    x->cim_method = header(c, "CIMMethod");
    x->cim_object = header(c, "CIMObject");
    auto answer_now = [&](Answer a) {
        x->answer = std::move(a);
        return send(c, x);
    };
    if (refusing.load()) {
        Answer a = protocol_error(503, nullptr, "the server is stopping");
        a.headers.emplace_back("Connection", "close");
        return answer_now(std::move(a));
    }
    // Framing that two parsers could read differently (a proxy in front and this server) is
    // refused, and the connection closed, so that no second request hides in a body.
    std::vector<std::string> lengths;
    bool transfer_encoding = false;
    std::pair<std::vector<std::string> *, bool *> seen{&lengths, &transfer_encoding};
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
            auto *seen = static_cast<std::pair<std::vector<std::string> *, bool *> *>(cls);
            if (strcasecmp(key, "Content-Length") == 0)
                seen->first->push_back(value ? value : "");
            else if (strcasecmp(key, "Transfer-Encoding") == 0)
                *seen->second = true;
            return MHD_YES;
        },
        &seen);
    const char *framing = framing_problem(lengths, transfer_encoding);
    if (framing) {
        log_line("request from %s refused: %s", x->client.c_str(), framing);
        Answer a = protocol_error(400, nullptr, std::string("request framing refused: ") + framing);
        a.headers.emplace_back("Connection", "close");
        return answer_now(std::move(a));
    }
    if (std::strcmp(method, "POST") != 0) {
        Answer a = protocol_error(std::strcmp(method, "M-POST") == 0 ? 501 : 405, nullptr,
                                  std::string("CIM operations are sent with POST, not ") + method);
        if (a.status == 405)
            a.headers.emplace_back("Allow", "POST");
        return answer_now(std::move(a));
    }
    if (!options.no_auth) {
        auto creds = std::make_shared<Credentials>();
        const char *raw = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
        BasicAuth parsed = parse_basic_auth(raw ? raw : "", creds.get());
        const uint64_t generation = passwords.generation();
        if (parsed != BasicAuth::ok) {
            if (parsed != BasicAuth::absent)
                login_failed(creds->user, x->client, basic_auth_text(parsed));
            else
                login_failed("(none)", x->client, nullptr);
            x->auth_ok = false;
            return after_login(c, x);
        }
        if (!login_cache.remembered(generation, creds->user, creds->password)) {
            // The slow hash runs on a login thread, in the address's turn; this connection's
            // own thread waits for it.
            set_busy(tracked(c), true);
            x->auth_ok = check_login(x->client, creds, generation, &x->auth_dropped);
            return after_login(c, x);
        }
    }
    x->auth_ok = true;
    return after_login(c, x);
}

// One password check on a login thread, waited for. False when it failed or was dropped by
// a stop (`*dropped` then set).
bool Server::Impl::check_login(const std::string &client, const std::shared_ptr<Credentials> &creds,
                               uint64_t generation, bool *dropped)
{
    struct Decision {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false, ok = false, dropped = false;
        void set(bool good, bool gone)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
                ok = good;
                dropped = gone;
            }
            cv.notify_all();
        }
    };
    auto d = std::make_shared<Decision>();
    const bool queued = logins->submit(
        client,
        [this, d, creds, generation, client] {
            const bool ok = login_cache.verify_once(generation, creds->user, creds->password, [&] {
                return passwords.verify(creds->user, creds->password);
            });
            if (!ok)
                login_failed(creds->user, client, nullptr);
            d->set(ok, false);
            return ok;
        },
        [d] { d->set(false, true); });
    if (!queued) {
        *dropped = true;
        return false;
    }
    std::unique_lock<std::mutex> lock(d->mutex);
    d->cv.wait(lock, [&] { return d->done; });
    *dropped = d->dropped;
    return d->ok;
}

// The checks after the login.
MHD_Result Server::Impl::after_login(MHD_Connection *c, Exchange *x)
{
    set_busy(tracked(c), false);
    auto answer_now = [&](Answer a) {
        x->answer = std::move(a);
        return send(c, x);
    };
    if (x->auth_dropped)
        return answer_now(protocol_error(503, nullptr, "the server is stopping"));
    if (!x->auth_ok) {
        Answer a = protocol_error(401, nullptr, "authentication required");
        a.auth_challenge = true;
        return answer_now(std::move(a));
    }
    const std::string length = header(c, "Content-Length");
    if (!length.empty()) {
        char *end = nullptr;
        unsigned long long n = std::strtoull(length.c_str(), &end, 10);
        if (*end || n > options.max_body_bytes) {
            log_line("request of %s bytes from %s refused (limit %zu)", length.c_str(),
                     x->client.c_str(), options.max_body_bytes);
            Answer a = protocol_error(413, nullptr, "request body too large");
            a.headers.emplace_back("Connection", "close");
            return answer_now(std::move(a));
        }
    }
    if (!same_ci(header(c, "CIMOperation"), "MethodCall"))
        return answer_now(
            protocol_error(400, "unsupported-operation", "CIMOperation must be MethodCall"));
    const std::string pv = header(c, "CIMProtocolVersion");
    if (!pv.empty() && pv != "1.0" && pv != "1.1" && pv != "1.2" && pv != "1.3" && pv != "1.4")
        return answer_now(protocol_error(501, "unsupported-protocol-version",
                                         "CIM protocol version " + pv + " is not supported"));
    return MHD_YES;
}

// The lane of a request: the class it calls in its namespace.
std::string lane_of(const cimxml::Request &r)
{
    std::string cls = r.target.class_name;
    if (r.intrinsic) {
        cls.clear();
        for (const auto &p : r.params) {
            if (p.kind == cimxml::ParamValue::Kind::class_name)
                cls = p.text;
            else if (!p.paths.empty())
                cls = p.paths.front().class_name;
            if (!cls.empty())
                break;
        }
    }
    std::string lane = r.name_space + ":" + cls;
    for (auto &ch : lane)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lane;
}

// True when the client has closed its side or the connection broke.
bool client_gone(MHD_socket fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return fd != MHD_INVALID_SOCKET && poll(&p, 1, 0) == 1 &&
           (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

Answer operation_answer(std::string body)
{
    Answer a;
    a.body = std::move(body);
    a.headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    a.headers.emplace_back("CIMOperation", "MethodResponse");
    return a;
}

// On the connection's thread: the body is read and checked, then the call waits in its
// class's lane.
void Server::Impl::run_request(Exchange *x, MHD_socket fd)
{
    // A body in UTF-16 or UTF-32 hides a document type declaration from a byte search: with
    // its NUL bytes left out its ASCII shows, and one is refused as in UTF-8.
    if (x->body.find('\0') != std::string::npos) {
        std::string ascii;
        for (char ch : x->body)
            if (ch)
                ascii += ch;
        if (ascii.find("<!DOCTYPE") != std::string::npos ||
            ascii.find("<!ENTITY") != std::string::npos) {
            log_line("bad request from %s: request-not-valid: a document type declaration in "
                     "UTF-16 or UTF-32",
                     x->client.c_str());
            x->answer = protocol_error(400, "request-not-valid",
                                       "document type declarations are not accepted");
            return;
        }
    }
    const cimxml::ParseResult pr = cimxml::parse_request(x->body);
    if (pr.error != cimxml::ParseError::none) {
        log_line("bad request from %s: %s: %s", x->client.c_str(),
                 cimxml::cim_error_header(pr.error), pr.detail.c_str());
        x->answer =
            protocol_error(static_cast<unsigned>(cimxml::http_status_of(pr.error)),
                           cimxml::cim_error_header(pr.error),
                           pr.detail.empty() ? cimxml::cim_error_header(pr.error) : pr.detail);
        return;
    }
    if (!headers_match(x->cim_method, x->cim_object, pr.request)) {
        x->answer = protocol_error(400, "header-mismatch",
                                   "CIMMethod or CIMObject does not match the request body");
        return;
    }
    GatePass pass(*gate, lane_of(pr.request));
    if (!pass || refusing.load()) {
        // The stop has begun: a call not yet made is not made.
        x->answer = protocol_error(503, nullptr, "the server is stopping");
    } else if (client_gone(fd)) {
        // Nobody would read the answer: the provider is not called.
        unsigned long held = 0;
        if (cut_lines.allow(&held))
            log_line("client %s went away before its %s began: not run", x->client.c_str(),
                     pr.request.method.c_str());
        x->answer = protocol_error(503, nullptr, "client gone");
    } else {
        try {
            x->answer = operation_answer(
                dispatcher.handle(pr.request, cimxml::CallContext{x->host_header}));
        } catch (const std::exception &e) {
            log_line("request from %s failed: %s", x->client.c_str(), e.what());
            x->answer = protocol_error(500, nullptr, "internal error");
        }
    }
}

MHD_Result Server::Impl::on_request(void *cls, MHD_Connection *c, const char *, const char *method,
                                    const char *, const char *upload, size_t *upload_size,
                                    void **state)
{
    auto *self = static_cast<Impl *>(cls);
    auto *x = static_cast<Exchange *>(*state);
    if (!x) {
        x = new Exchange;
        *state = x;
        if (Tracked *t = self->tracked(c); t && t->thread.load(std::memory_order_relaxed) == 0)
            t->thread.store(gettid(), std::memory_order_relaxed);
        return self->first_call(c, method, x);
    }
    if (x->phase == Exchange::Phase::answered) {
        *upload_size = 0; // the answer is out; whatever else comes is not read
        return MHD_YES;
    }
    if (*upload_size) {
        if (x->too_large || x->body.size() + *upload_size > self->options.max_body_bytes) {
            // A body without a length (chunked) found too large as it comes: the rest is
            // read and dropped (bounded by the request time), then answered 413.
            if (!x->too_large)
                log_line("request body from %s over %zu bytes: refused", x->client.c_str(),
                         self->options.max_body_bytes);
            x->too_large = true;
            std::string().swap(x->body);
            *upload_size = 0;
            return MHD_YES;
        }
        if (std::chrono::steady_clock::now() - x->started >
            std::chrono::seconds(self->options.request_seconds)) {
            log_line("request from %s took longer than %u s to arrive: connection closed",
                     x->client.c_str(), self->options.request_seconds);
            return MHD_NO;
        }
        x->body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    if (x->too_large) {
        x->answer = protocol_error(413, nullptr, "request body too large");
        x->answer.headers.emplace_back("Connection", "close");
        return self->send(c, x);
    }
    // The whole body is in: the operation runs here, on the connection's own thread, with
    // no hand-off (a call that waits holds only this connection and its lane's place).
    Tracked *t = tracked(c);
    set_busy(t, true);
    self->in_flight.fetch_add(1);
    self->run_request(x, t ? t->fd : MHD_INVALID_SOCKET);
    self->in_flight.fetch_sub(1);
    return self->send(c, x);
}

Tracked *Server::Impl::tracked(MHD_Connection *c)
{
    const MHD_ConnectionInfo *i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return i ? static_cast<Tracked *>(i->socket_context) : nullptr;
}

void Server::Impl::on_connection(void *cls, MHD_Connection *c, void **socket_context,
                                 MHD_ConnectionNotificationCode code)
{
    auto *l = static_cast<Listener *>(cls);
    Impl &m = *l->server;
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto *t = static_cast<Tracked *>(*socket_context);
        if (!t)
            return;
        {
            // Taken out before libmicrohttpd closes the socket, so that a cut never reaches
            // a number reused by a later connection.
            std::lock_guard<std::mutex> lock(l->mutex);
            l->connections.remove(t);
        }
        delete t;
        *socket_context = nullptr;
        return;
    }
    auto t = std::make_unique<Tracked>();
    t->owner = l;
    const MHD_ConnectionInfo *fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    t->fd = fd ? fd->connect_fd : MHD_INVALID_SOCKET;
    t->client = client_of(c);
    std::lock_guard<std::mutex> lock(l->mutex);
    l->connections.push_back(t.get());
    *socket_context = t.release();
    // Near the limit the oldest connection that has not sent a whole request gives way, so
    // that slow or idle clients can never keep a new one out; busy ones are left alone.
    const unsigned limit = m.options.max_connections;
    const unsigned keep_free = std::max(1u, limit / 8);
    if (l->connections.size() + keep_free <= limit)
        return;
    for (Tracked *old : l->connections) {
        if (old->busy || old->cut || old == l->connections.back())
            continue;
        old->cut = true;
        shutdown(old->fd, SHUT_RDWR);
        unsigned long held = 0;
        if (m.cut_lines.allow(&held))
            log_line("near the connection limit (%u): closed the oldest waiting connection, "
                     "from %s%s",
                     limit, old->client.c_str(),
                     held ? (" (and " + std::to_string(held) + " cuts not logged)").c_str() : "");
        break;
    }
}

// Connections whose request has not all arrived within the request time, headers included.
void Server::Impl::cut_overdue()
{
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(options.request_seconds);
    for (auto &l : listeners) {
        std::lock_guard<std::mutex> lock(l->mutex);
        for (Tracked *t : l->connections) {
            if (t->busy || t->cut || now - t->since <= limit)
                continue;
            t->cut = true;
            shutdown(t->fd, SHUT_RDWR);
            unsigned long held = 0;
            if (cut_lines.allow(&held))
                log_line("request from %s not in after %u s: connection closed%s",
                         t->client.c_str(), options.request_seconds,
                         held ? (" (and " + std::to_string(held) + " cuts not logged)").c_str()
                              : "");
        }
    }
}

void Server::Impl::on_completed(void *, MHD_Connection *c, void **state, MHD_RequestTerminationCode)
{
    // The next request on a kept connection has its own time from here.
    set_busy(tracked(c), false, true);
    delete static_cast<Exchange *>(*state);
    *state = nullptr;
}

Server::Server(Host &host, ServerOptions options)
    : impl_(std::make_unique<Impl>(host, std::move(options)))
{}

Server::~Server()
{
    // A call that never returned still uses what the server holds: leave it to the exit.
    if (!stop())
        (void)impl_.release();
}

// Every connection is a descriptor: the limits must fit in the open-file limit, beside the
// listeners and what the providers, workers and logs keep open. The soft limit is raised
// to the hard one when that is needed; beyond, the connection limits are lowered with a
// warning, or the start refused when too little is left.
static bool fit_open_file_limit(ServerOptions &o, std::string *why)
{
    const rlim_t reserve = 128;
    const rlim_t listeners = o.listen.size();
    const rlim_t need = listeners * (o.max_connections + 1) + reserve;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return true;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < need) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? need : std::min(need, rl.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= need)
        return true;
    const rlim_t room = rl.rlim_cur > reserve + listeners ? rl.rlim_cur - reserve - listeners : 0;
    const unsigned fit = static_cast<unsigned>(room / listeners);
    if (fit < 16) {
        *why = "the open-file limit (" + std::to_string(rl.rlim_cur) + ") leaves room for " +
               std::to_string(fit) +
               " connections per listener: raise it (LimitNOFILE, ulimit -n)" + " to at least " +
               std::to_string(need);
        return false;
    }
    log_line("warning: the open-file limit (%llu) is below the %llu that %zu listeners of %u "
             "connections need: at most %u connections per listener",
             static_cast<unsigned long long>(rl.rlim_cur), static_cast<unsigned long long>(need),
             o.listen.size(), o.max_connections, fit);
    o.max_connections = fit;
    o.max_connections_per_ip = std::min(o.max_connections_per_ip, fit);
    return true;
}

bool Server::start(std::string *why)
{
    Impl &m = *impl_;
    if (!check_options(m.options, why) || !fit_open_file_limit(m.options, why))
        return false;
    if (!m.options.no_auth && !m.passwords.load(m.options.passwd_file, why))
        return false;
    bool tls = false;
    for (const auto &l : m.options.listen)
        tls = tls || l.tls;
    if (tls) {
        // As a private key should be, or whoever reads it can be this server.
        struct stat st {};
        if (::stat(m.options.key_file.c_str(), &st) == 0 && (st.st_mode & 077)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            *why = "private key file " + m.options.key_file + " has mode " + mode +
                   ": it is readable by group or others and is refused (chmod 600 " +
                   m.options.key_file + ")";
            return false;
        }
        m.cert = read_file(m.options.cert_file, why);
        if (m.cert.empty())
            return false;
        m.key = read_file(m.options.key_file, why);
        if (m.key.empty())
            return false;
    }
    // Every call already has its connection's thread: a bound below the clients of one class
    // only makes their threads wait and wake each other (measured: 15 at once gave 37,000
    // requests/s at 64 clients, 64 at once 83,000). What it is for is the share of one class.
    const unsigned workers = std::max(1u, m.options.workers);
    m.gate = std::make_unique<CallGate>(workers, m.options.workers_per_class
                                                     ? m.options.workers_per_class
                                                     : std::max(1u, workers / 2));
    m.logins = std::make_unique<LoginQueue>(m.options.login);
    for (const auto &l : m.options.listen) {
        sockaddr_storage ss{};
        bool v6 = l.address.find(':') != std::string::npos;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(l.port));
            inet_pton(AF_INET6, l.address.c_str(), &a->sin6_addr);
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(l.port));
            inet_pton(AF_INET, l.address.c_str(), &a->sin_addr);
        }
        m.listeners.push_back(std::make_unique<Listener>());
        Listener *listener = m.listeners.back().get();
        listener->server = &m;
        // A thread per connection: a request is read, run and answered on its connection's
        // thread, with no hand-off to a worker and back (which cost as much as the rest of
        // the request); a call or a login that waits holds only its own connection. The
        // inter-thread channel lets a stop quiesce the listener.
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                         MHD_USE_AUTO | MHD_USE_ITC | MHD_USE_ERROR_LOG;
        if (v6)
            flags |= MHD_USE_IPv6;
        if (l.tls)
            flags |= MHD_USE_TLS;
        std::vector<MHD_OptionItem> opts = {
            // The logger goes first, or earlier options' complaints bypass it.
            {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&mhd_log), nullptr},
            {MHD_OPTION_SOCK_ADDR, 0, &ss},
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(m.options.max_connections),
             nullptr},
            {MHD_OPTION_PER_IP_CONNECTION_LIMIT,
             static_cast<intptr_t>(m.options.max_connections_per_ip), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(m.options.idle_timeout_seconds),
             nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(m.options.max_header_bytes),
             nullptr},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::on_completed), nullptr},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::on_connection),
             listener},
        };
        if (l.tls) {
            opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(m.cert.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(m.key.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                            const_cast<char *>(m.options.tls_priorities.c_str())});
        }
        opts.push_back({MHD_OPTION_END, 0, nullptr});
        MHD_Daemon *d = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::on_request, &m,
                                         MHD_OPTION_ARRAY, opts.data(), MHD_OPTION_END);
        if (!d) {
            *why = "cannot listen on " + l.address + ":" + std::to_string(l.port) +
                   (l.tls ? " (HTTPS)" : "") +
                   (l.tls ? ": address in use, not ours, TLS files unusable or TLS priorities '" +
                                m.options.tls_priorities + "' not understood"
                          : ": address in use or not ours");
            stop();
            return false;
        }
        m.daemons.push_back(d);
        log_line("listening on %s%s%s:%u (%s)", v6 ? "[" : "", l.address.c_str(), v6 ? "]" : "",
                 l.port, l.tls ? "https" : "http");
    }
    m.housekeeper = std::thread([&m] { m.housekeeping(); });
    return true;
}

void Server::refuse_new_requests()
{
    impl_->refusing.store(true);
    // What has not begun is answered 503 now, so that the stop waits only for calls that run.
    if (impl_->gate)
        impl_->gate->refuse();
}

unsigned Server::running_operations() const
{
    return impl_->in_flight.load();
}

std::vector<pid_t> Server::connection_thread_ids() const
{
    std::vector<pid_t> ids;
    for (const auto &l : impl_->listeners) {
        std::lock_guard<std::mutex> lock(l->mutex);
        for (const Tracked *t : l->connections)
            if (const pid_t id = t->thread.load(std::memory_order_relaxed); id != 0)
                ids.push_back(id);
    }
    return ids;
}

bool Server::reload_logins(const std::string &passwd_file, std::string *why)
{
    Impl &m = *impl_;
    if (m.options.no_auth)
        return true;
    // The file is read whole and swapped in under its own lock: checks go on meanwhile.
    if (!m.passwords.load(passwd_file, why))
        return false;
    m.options.passwd_file = passwd_file;
    // The generation in each remembered login's key has changed already; this frees them.
    m.login_cache.clear();
    return true;
}

bool Server::stop()
{
    Impl &m = *impl_;
    std::lock_guard<std::mutex> lock(m.stop_mutex);
    if (m.stopped)
        return m.stopped_cleanly;
    m.stopped = true;
    if (m.housekeeper.joinable()) {
        {
            std::lock_guard<std::mutex> hl(m.house_mutex);
            m.house_stop = true;
        }
        m.house_cv.notify_all();
        m.housekeeper.join();
    }
    for (MHD_Daemon *d : m.daemons) {
        MHD_socket s = MHD_quiesce_daemon(d);
        if (s != MHD_INVALID_SOCKET)
            close(s);
    }
    // Logins and calls waiting are answered 503; calls already running end before the
    // daemons go (stopping a daemon joins every connection's thread).
    if (m.logins)
        m.logins->stop();
    if (m.gate)
        m.gate->refuse();
    if (m.gate && !m.gate->wait_idle(std::chrono::seconds(m.options.stop_seconds))) {
        log_line("%u operations still running after %u s: not waited for", m.gate->running(),
                 m.options.stop_seconds);
        m.stopped_cleanly = false;
        return false;
    }
    for (MHD_Daemon *d : m.daemons)
        MHD_stop_daemon(d);
    m.daemons.clear();
    explicit_bzero(m.key.data(), m.key.size());
    return true;
}

bool Server::reload_passwords(std::string *why)
{
    return reload_logins(impl_->options.passwd_file, why);
}

} // namespace cimhost::server
