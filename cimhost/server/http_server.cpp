#include "http_server.h"

#include "cimxml_request.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace cimhost::server {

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

bool parse_listen(const std::string &text, bool tls, Listen *out, std::string *why)
{
    std::string addr, port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *why = "listen address '" + text + "' is not [ADDR]:PORT";
            return false;
        }
        addr = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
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
    if (port.empty() || *end || p < 1 || p > 65535) {
        *why = "listen port '" + port + "' is not 1..65535";
        return false;
    }
    *out = Listen{addr, static_cast<unsigned>(p), tls};
    return true;
}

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

// A fixed set of threads taking jobs from a queue.
class WorkerPool {
public:
    explicit WorkerPool(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] { loop(); });
    }
    ~WorkerPool() { stop(); }

    // False once stopping: the caller answers itself.
    bool submit(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        jobs_.push_back(std::move(job));
        cv_.notify_one();
        return true;
    }

    // Runs what is queued, then joins.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

struct Answer {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool auth_challenge = false;
};

// One request on one connection, from its headers to its answer.
struct Exchange {
    enum class Phase { reading, running, answered };
    Phase phase = Phase::reading;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string body;
    std::string host_header, cim_method, cim_object, client;
    Answer answer;
};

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

std::string percent_decoded(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool same_ci(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// CIMMethod and CIMObject must name what the body does.
bool headers_match(const Exchange &x, const cimxml::Request &r)
{
    if (!same_ci(x.cim_method, r.method))
        return false;
    std::string object = percent_decoded(x.cim_object);
    if (r.intrinsic)
        return same_ci(object, r.name_space);
    size_t colon = object.find(':');
    if (colon == std::string::npos)
        return false;
    std::string cls = object.substr(colon + 1);
    cls = cls.substr(0, cls.find('.'));
    return same_ci(object.substr(0, colon), r.name_space) && same_ci(cls, r.target.class_name);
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

void mhd_log(void *, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    size_t n = std::strlen(text);
    while (n && text[n - 1] == '\n')
        text[--n] = '\0';
    log_line("http: %s", text);
}

} // namespace

struct Server::Impl {
    Impl(Host &h, ServerOptions o) : host(h), options(std::move(o)), dispatcher(h) {}

    Host &host;
    ServerOptions options;
    cimxml::Dispatcher dispatcher;
    PasswordFile passwords;
    std::string cert, key;
    std::unique_ptr<WorkerPool> pool;
    std::vector<MHD_Daemon *> daemons;
    std::mutex stop_mutex;
    bool stopped = false;
    // Stop and reload: new requests refused while the server waits to stop; operations in
    // flight; the logins, swapped whole on a reload.
    std::atomic<bool> refusing{false};
    std::atomic<unsigned> in_flight{0};
    std::mutex passwords_mutex;

    static MHD_Result on_request(void *cls, MHD_Connection *c, const char *url, const char *method,
                                 const char *version, const char *upload, size_t *upload_size,
                                 void **state);
    static void on_completed(void *cls, MHD_Connection *c, void **state,
                             MHD_RequestTerminationCode why);

    MHD_Result first_call(MHD_Connection *c, const char *method, Exchange *x);
    MHD_Result send(MHD_Connection *c, Exchange *x);
    Answer process(const Exchange &x);
    bool authorised(MHD_Connection *c, const Exchange &x);
};

bool Server::Impl::authorised(MHD_Connection *c, const Exchange &x)
{
    if (options.no_auth)
        return true;
    char *password = nullptr;
    char *user = MHD_basic_auth_get_username_password(c, &password);
    bool ok = false;
    if (user && password) {
        std::lock_guard<std::mutex> g(passwords_mutex);
        ok = passwords.verify(user, password);
    }
    if (!ok)
        log_line("authentication failed for user '%s' from %s", user ? user : "(none)",
                 x.client.c_str());
    if (password) {
        explicit_bzero(password, std::strlen(password));
        MHD_free(password);
    }
    if (user)
        MHD_free(user);
    return ok;
}

MHD_Result Server::Impl::send(MHD_Connection *c, Exchange *x)
{
    x->phase = Exchange::Phase::answered;
    const Answer &a = x->answer;
    MHD_Response *r = MHD_create_response_from_buffer(
        a.body.size(), const_cast<char *>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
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
    x->client = client_of(c);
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
    if (std::strcmp(method, "POST") != 0) {
        Answer a = protocol_error(std::strcmp(method, "M-POST") == 0 ? 501 : 405, nullptr,
                                  std::string("CIM operations are sent with POST, not ") + method);
        if (a.status == 405)
            a.headers.emplace_back("Allow", "POST");
        return answer_now(std::move(a));
    }
    if (!authorised(c, *x)) {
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

Answer Server::Impl::process(const Exchange &x)
{
    cimxml::ParseResult pr = cimxml::parse_request(x.body);
    if (pr.error != cimxml::ParseError::none) {
        log_line("bad request from %s: %s: %s", x.client.c_str(),
                 cimxml::cim_error_header(pr.error), pr.detail.c_str());
        return protocol_error(static_cast<unsigned>(cimxml::http_status_of(pr.error)),
                              cimxml::cim_error_header(pr.error),
                              pr.detail.empty() ? cimxml::cim_error_header(pr.error) : pr.detail);
    }
    if (!headers_match(x, pr.request))
        return protocol_error(400, "header-mismatch",
                              "CIMMethod or CIMObject does not match the request body");
    Answer a;
    a.body = dispatcher.handle(pr.request, cimxml::CallContext{x.host_header});
    a.headers.emplace_back("Content-Type", "application/xml; charset=\"utf-8\"");
    a.headers.emplace_back("CIMOperation", "MethodResponse");
    return a;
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
        return self->first_call(c, method, x);
    }
    if (x->phase == Exchange::Phase::answered) {
        *upload_size = 0; // the answer is out; whatever else comes is not read
        return MHD_YES;
    }
    if (x->phase == Exchange::Phase::running)
        return self->send(c, x); // resumed: the worker left the answer
    if (*upload_size) {
        if (x->body.size() + *upload_size > self->options.max_body_bytes) {
            log_line("request body from %s over %zu bytes: connection closed", x->client.c_str(),
                     self->options.max_body_bytes);
            return MHD_NO;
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
    // The whole body is in: the operation runs on a worker, the connection waits suspended.
    x->phase = Exchange::Phase::running;
    MHD_suspend_connection(c);
    self->in_flight.fetch_add(1);
    bool queued = self->pool->submit([self, c, x] {
        try {
            x->answer = self->process(*x);
        } catch (const std::exception &e) {
            log_line("request from %s failed: %s", x->client.c_str(), e.what());
            x->answer = protocol_error(500, nullptr, "internal error");
        }
        self->in_flight.fetch_sub(1);
        MHD_resume_connection(c);
    });
    if (!queued) {
        self->in_flight.fetch_sub(1);
        MHD_resume_connection(c);
        x->answer = protocol_error(503, nullptr, "the server is stopping");
    }
    return MHD_YES;
}

void Server::Impl::on_completed(void *, MHD_Connection *, void **state, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange *>(*state);
    *state = nullptr;
}

Server::Server(Host &host, ServerOptions options)
    : impl_(std::make_unique<Impl>(host, std::move(options)))
{}

Server::~Server()
{
    stop();
}

bool Server::start(std::string *why)
{
    Impl &m = *impl_;
    if (!check_options(m.options, why))
        return false;
    if (!m.options.no_auth && !m.passwords.load(m.options.passwd_file, why))
        return false;
    bool tls = false;
    for (const auto &l : m.options.listen)
        tls = tls || l.tls;
    if (tls) {
        m.cert = read_file(m.options.cert_file, why);
        if (m.cert.empty())
            return false;
        m.key = read_file(m.options.key_file, why);
        if (m.key.empty())
            return false;
    }
    m.pool = std::make_unique<WorkerPool>(std::max(1u, m.options.workers));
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
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME |
                         MHD_USE_ERROR_LOG;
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
        };
        if (l.tls) {
            opts.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(m.cert.c_str())});
            opts.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(m.key.c_str())});
        }
        opts.push_back({MHD_OPTION_END, 0, nullptr});
        MHD_Daemon *d = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::on_request, &m,
                                         MHD_OPTION_ARRAY, opts.data(), MHD_OPTION_END);
        if (!d) {
            *why = "cannot listen on " + l.address + ":" + std::to_string(l.port) +
                   (l.tls ? " (HTTPS)" : "") + ": address in use, not ours, or TLS files unusable";
            stop();
            return false;
        }
        m.daemons.push_back(d);
        log_line("listening on %s%s%s:%u (%s)", v6 ? "[" : "", l.address.c_str(), v6 ? "]" : "",
                 l.port, l.tls ? "https" : "http");
    }
    return true;
}

void Server::refuse_new_requests()
{
    impl_->refusing.store(true);
}

unsigned Server::running_operations() const
{
    return impl_->in_flight.load();
}

bool Server::reload_logins(const std::string &passwd_file, std::string *why)
{
    Impl &m = *impl_;
    if (m.options.no_auth)
        return true;
    PasswordFile fresh;
    if (!fresh.load(passwd_file, why))
        return false;
    std::lock_guard<std::mutex> g(m.passwords_mutex);
    m.passwords = std::move(fresh);
    m.options.passwd_file = passwd_file;
    return true;
}

void Server::stop()
{
    Impl &m = *impl_;
    std::lock_guard<std::mutex> lock(m.stop_mutex);
    if (m.stopped)
        return;
    m.stopped = true;
    for (MHD_Daemon *d : m.daemons) {
        MHD_socket s = MHD_quiesce_daemon(d);
        if (s != MHD_INVALID_SOCKET)
            close(s);
    }
    // Operations already running end and resume their connections before the daemons go.
    if (m.pool)
        m.pool->stop();
    for (MHD_Daemon *d : m.daemons)
        MHD_stop_daemon(d);
    m.daemons.clear();
    explicit_bzero(m.key.data(), m.key.size());
}

} // namespace cimhost::server
