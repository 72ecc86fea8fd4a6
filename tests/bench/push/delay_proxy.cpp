// A TCP proxy that holds every byte for a fixed time in each direction, so that a loopback
// link gets the round trip of a real network (no privileges needed, unlike a queueing
// discipline on the loopback device, which would also slow every other user of it).
//
//   delay_proxy --listen 127.69.1.2 --target 127.69.1.1 --delay-ms 1 --port 22 --ports 40000-40019
//
// Each port of the listening address is forwarded to the same port of the target address.
// It prints "READY" once every port listens and runs until it is killed. Each direction
// buffers at most a few MiB; beyond that it stops reading, so the sender feels the link.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr size_t read_size = 256 * 1024;
constexpr size_t direction_cap = 8 * 1024 * 1024;
constexpr std::chrono::nanoseconds spin_window{400000};

struct Chunk {
    clock_type::time_point due;
    std::vector<char> data;
    size_t sent = 0;
};

// One direction of a connection: bytes read from `from`, written to `to` once due.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    size_t queued = 0;
    bool eof = false;       // `from` has closed its side
    bool shut_down = false; // and that has been passed on
    bool wants_read() const { return !eof && queued < direction_cap; }
    bool due(clock_type::time_point now) const
    {
        return !queue.empty() && queue.front().due <= now;
    }
};

struct Link {
    int client = -1;
    int server = -1;
    Direction up;   // client to server
    Direction down; // server to client
    bool dead = false;
};

struct Listener {
    int fd;
    int port;
};

void set_nonblocking_nodelay(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in address_of(const char *ip, int port)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip, &sin.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", ip);
        std::exit(2);
    }
    return sin;
}

// Reads what is there into the queue; false when the connection broke.
bool pump_in(Direction &d, clock_type::duration delay)
{
    std::vector<char> buf(read_size);
    ssize_t n = ::recv(d.from, buf.data(), buf.size(), 0);
    if (n > 0) {
        buf.resize(static_cast<size_t>(n));
        d.queued += buf.size();
        d.queue.push_back(Chunk{clock_type::now() + delay, std::move(buf), 0});
        return true;
    }
    if (n == 0) {
        d.eof = true;
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Writes every chunk that is due until the socket takes no more; false when it broke.
bool pump_out(Direction &d)
{
    auto now = clock_type::now();
    while (d.due(now)) {
        Chunk &c = d.queue.front();
        ssize_t n = ::send(d.to, c.data.data() + c.sent, c.data.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.sent += static_cast<size_t>(n);
        d.queued -= static_cast<size_t>(n);
        if (c.sent < c.data.size())
            return true;
        d.queue.pop_front();
    }
    if (d.eof && d.queue.empty() && !d.shut_down) {
        ::shutdown(d.to, SHUT_WR);
        d.shut_down = true;
    }
    return true;
}

short events_for(const Direction &reading, const Direction &writing, clock_type::time_point now)
{
    short ev = 0;
    if (reading.wants_read())
        ev |= POLLIN;
    if (writing.due(now))
        ev |= POLLOUT;
    return ev;
}

void usage()
{
    std::fprintf(stderr, "usage: delay_proxy --listen IP --target IP --delay-ms MS "
                         "(--port P | --ports LOW-HIGH)...\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    const char *listen_ip = nullptr;
    const char *target_ip = nullptr;
    double delay_ms = -1;
    std::vector<int> ports;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        const char *val = argv[i + 1];
        if (opt == "--listen") {
            listen_ip = val;
        } else if (opt == "--target") {
            target_ip = val;
        } else if (opt == "--delay-ms") {
            delay_ms = std::atof(val);
        } else if (opt == "--port") {
            ports.push_back(std::atoi(val));
        } else if (opt == "--ports") {
            int low = 0, high = 0;
            if (std::sscanf(val, "%d-%d", &low, &high) != 2 || low > high)
                usage();
            for (int p = low; p <= high; ++p)
                ports.push_back(p);
        } else {
            usage();
        }
    }
    if (argc % 2 != 1 || !listen_ip || !target_ip || delay_ms < 0 || ports.empty())
        usage();
    ::signal(SIGPIPE, SIG_IGN);
    // The default 50 us of timer slack per wake-up would add to every delay.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const auto delay = std::chrono::duration_cast<clock_type::duration>(
        std::chrono::duration<double, std::milli>(delay_ms));

    std::vector<Listener> listeners;
    for (int port : ports) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sin = address_of(listen_ip, port);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
            ::listen(fd, 64) != 0) {
            std::fprintf(stderr, "cannot listen on %s:%d: %s\n", listen_ip, port,
                         std::strerror(errno));
            return 1;
        }
        listeners.push_back({fd, port});
    }
    std::printf("READY %s\n", listen_ip);
    std::fflush(stdout);

    std::list<Link> links;
    std::vector<pollfd> fds;
    for (;;) {
        auto now = clock_type::now();
        fds.clear();
        for (const auto &l : listeners)
            fds.push_back({l.fd, POLLIN, 0});
        clock_type::time_point next = clock_type::time_point::max();
        for (auto &k : links) {
            fds.push_back({k.client, events_for(k.up, k.down, now), 0});
            fds.push_back({k.server, events_for(k.down, k.up, now), 0});
            for (const Direction *d : {&k.up, &k.down})
                if (!d->queue.empty() && d->queue.front().due > now && d->queue.front().due < next)
                    next = d->queue.front().due;
        }
        timespec ts{};
        timespec *timeout = nullptr;
        if (next != clock_type::time_point::max()) {
            // Sleeping to the due time would wake up late (a wake-up takes a few hundred
            // microseconds in a virtual machine): sleep to shortly before it, then spin.
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
            left = left > spin_window ? left - spin_window : std::chrono::nanoseconds(0);
            ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout = &ts;
        }
        if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("ppoll");
            return 1;
        }

        size_t i = 0;
        for (const auto &l : listeners) {
            if (fds[i++].revents & POLLIN) {
                int client = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in sin = address_of(target_ip, l.port);
                if (::connect(server, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
                    ::close(server);
                    ::close(client);
                    continue;
                }
                set_nonblocking_nodelay(client);
                set_nonblocking_nodelay(server);
                Link &k = links.emplace_back();
                k.client = client;
                k.server = server;
                k.up.from = k.down.to = client;
                k.up.to = k.down.from = server;
            }
        }
        for (auto &k : links) {
            if (i + 2 > fds.size())
                break; // links accepted in this round have no poll entry yet
            const pollfd &c = fds[i++];
            const pollfd &s = fds[i++];
            const short in = POLLIN | POLLHUP | POLLERR;
            bool ok = true;
            if ((c.events & POLLIN) && (c.revents & in))
                ok = pump_in(k.up, delay) && ok;
            if ((s.events & POLLIN) && (s.revents & in))
                ok = pump_in(k.down, delay) && ok;
            ok = pump_out(k.up) && pump_out(k.down) && ok;
            if (!ok || (k.up.shut_down && k.down.shut_down))
                k.dead = true;
        }
        for (auto it = links.begin(); it != links.end();) {
            if (it->dead) {
                ::close(it->client);
                ::close(it->server);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
}
