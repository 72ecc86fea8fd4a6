// Load generator for `cimhost serve`: N clients, each on its own keep-alive connection,
// alternating EnumerateInstanceNames of one class and GetInstance of one instance for a fixed
// time. Reports requests per second, latency percentiles, failures, and the server's resident
// memory after the first second and at the end (read from /proc/PID/status).
//
//   cimxml_load --address 127.0.0.1 --port 5988 --pid PID --class zyl/cimv2:ZYL_ConcreteJob
//               --instance 'zyl/cimv2:ZYL_ConcreteJob.InstanceID="ZYL:FirmwareUpdate-1"'
//               [--clients 64] [--seconds 30] [--user U --password P]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Every client thread reads one shared Options by reference, so it must be complete before the
// threads start. A pid of 0 turns the memory report off.
struct Options {
    std::string address = "127.0.0.1";
    int port = 5988;
    long pid = 0;
    // The class and instance stay as raw command-line text until split() takes them apart. auth is
    // either empty or a whole header line with its CRLF, because http() pastes it in unchanged.
    std::string cls, instance, auth;
    int clients = 64;
    int seconds = 30;
};

// Turns each slash-separated part into its own NAMESPACE element: "zyl/cimv2" gives one for "zyl"
// and one for "cimv2". An empty namespace still gives one element with an empty name.
std::string ns_xml(const std::string &ns)
{
    std::string out;
    size_t start = 0;
    while (start <= ns.size()) {
        size_t slash = ns.find('/', start);
        // On the last part slash is npos, so the length is huge and substr cuts it at the end of
        // the string.
        out += "<NAMESPACE NAME=\"" + ns.substr(start, slash - start) + "\"/>";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// Only the slash is percent-encoded, so "zyl/cimv2" becomes "zyl%2Fcimv2"; other characters pass
// through as they are.
std::string escaped_object(const std::string &ns)
{
    std::string out;
    for (char c : ns)
        out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

std::string envelope(const std::string &call)
{
    // Every request carries the same message ID. Answers are matched by order instead, since a
    // client reads one answer before it sends the next request.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" "
           "DTDVERSION=\"2.0\"><MESSAGE ID=\"4711\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>" +
           call + "</SIMPLEREQ></MESSAGE></CIM>";
}

std::string http(const Options &o, const std::string &method, const std::string &ns,
                 const std::string &body)
{
    // Content-Length is the body's size in bytes, so the body has to be final before it gets here.
    return "POST /cimom HTTP/1.1\r\nHost: " + o.address + ":" + std::to_string(o.port) + "\r\n" +
           o.auth + "Content-Type: application/xml; charset=\"utf-8\"\r\n" +
           "Connection: Keep-Alive\r\nCIMProtocolVersion: 1.0\r\nCIMOperation: MethodCall\r\n" +
           "CIMMethod: " + method + "\r\nCIMObject: " + escaped_object(ns) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// "ns:Class" and "ns:Class.Key=\"v\",..." (string keys only, enough for a benchmark).
bool split(const std::string &path, std::string *ns, std::string *cls, std::string *keys_xml)
{
    size_t colon = path.find(':');
    if (colon == std::string::npos)
        return false;
    *ns = path.substr(0, colon);
    // A path without a dot is accepted as a bare class with no keys, which is the form --class
    // takes. main() checks for keys itself where an instance is needed.
    std::string rest = path.substr(colon + 1);
    size_t dot = rest.find('.');
    *cls = rest.substr(0, dot);
    keys_xml->clear();
    // dot marks the separator in front of the next key. For C.K="v",L="w" it is first 1, the
    // equals sign is at 3 and the closing quote at 6; then the comma at 7 takes the dot's place
    // and L is read the same way.
    while (dot != std::string::npos && dot + 1 < rest.size()) {
        size_t eq = rest.find('=', dot + 1);
        if (eq == std::string::npos || eq + 1 >= rest.size() || rest[eq + 1] != '"')
            return false;
        size_t close = rest.find('"', eq + 2);
        if (close == std::string::npos)
            return false;
        *keys_xml += "<KEYBINDING NAME=\"" + rest.substr(dot + 1, eq - dot - 1) +
                     "\"><KEYVALUE VALUETYPE=\"string\">" + rest.substr(eq + 2, close - eq - 2) +
                     "</KEYVALUE></KEYBINDING>";
        // Anything but a comma after the closing quote ends the key list.
        dot = close + 1 < rest.size() && rest[close + 1] == ',' ? close + 1 : std::string::npos;
    }
    return true;
}

// Gives back a connected socket that the caller must close, or -1 when the connection fails.
int connect_to(const Options &o)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(o.port));
    inet_pton(AF_INET, o.address.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Turns off Nagle's algorithm, which could otherwise hold back the last small segment of a
    // request and add that delay to the measured latency.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends one request and reads its answer; true for a 200 answer without an ERROR element.
bool exchange(int fd, const std::string &req, std::string *buf)
{
    // send() may take only part of the request, so the loop continues from the first unsent byte.
    // MSG_NOSIGNAL makes a connection closed by the server an error return here instead of a
    // SIGPIPE that would end the whole process.
    size_t done = 0;
    while (done < req.size()) {
        ssize_t n = send(fd, req.data() + done, req.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    buf->clear();
    // Both stay npos until the blank line ending the headers has arrived; from then on need is the
    // full size of the answer, headers and body together.
    size_t need = std::string::npos, head = std::string::npos;
    char chunk[65536];
    for (;;) {
        if (head == std::string::npos && (head = buf->find("\r\n\r\n")) != std::string::npos) {
            const char *cl = strcasestr(buf->c_str(), "\r\nContent-Length:");
            if (!cl)
                return false;
            // The 4 skips the blank line's CRLF CRLF, and 17 is the length of the matched text
            // including its leading CRLF. With head at 100 and a length of 50, need is 154.
            need = head + 4 + std::strtoul(cl + 17, nullptr, 10);
        }
        if (need != std::string::npos && buf->size() >= need)
            break;
        // The 10 second limit applies to each wait for more data, not to the whole answer.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return false;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buf->append(chunk, static_cast<size_t>(n));
    }
    return buf->compare(0, 12, "HTTP/1.1 200") == 0 && buf->find("<ERROR") == std::string::npos;
}

long rss_kib(long pid)
{
    // strtol skips the padding after the label and stops at the unit. The result is -1 when the
    // file cannot be opened or has no such line.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string base64(const std::string &s)
{
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < s.size(); i += 3) {
        // Without the unsigned cast, a byte of 0x80 or more would be sign-extended where char is
        // signed and would spoil the other bits of the group.
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size())
            v |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (i + 2 < s.size())
            v |= static_cast<unsigned char>(s[i + 2]);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        // A short last group is padded: one leftover byte gives two characters and "==", two give
        // three and "=". A full group such as "a:b" gives "YTpi".
        out += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < s.size() ? t[v & 63] : '=';
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    std::string user, password;
    // Options are read as name and value pairs. Client and second counts below 1, including text
    // atoi reads as 0, are raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--address")
            o.address = v;
        else if (a == "--port")
            o.port = std::atoi(v.c_str());
        else if (a == "--pid")
            o.pid = std::atol(v.c_str());
        else if (a == "--class")
            o.cls = v;
        else if (a == "--instance")
            o.instance = v;
        else if (a == "--clients")
            o.clients = std::max(1, std::atoi(v.c_str()));
        else if (a == "--seconds")
            o.seconds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--user")
            user = v;
        else if (a == "--password")
            password = v;
        else {
            std::fprintf(stderr, "cimxml_load: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!user.empty())
        o.auth = "Authorization: Basic " + base64(user + ":" + password) + "\r\n";
    std::string ens, ecls, ekeys, ins, icls, ikeys;
    if (!split(o.cls, &ens, &ecls, &ekeys) || !split(o.instance, &ins, &icls, &ikeys) ||
        ikeys.empty()) {
        std::fprintf(stderr, "cimxml_load: --class ns:Class and --instance ns:Class.Key=\"v\" "
                             "are needed\n");
        return 2;
    }
    // Both requests are built once and then only read, so the threads share them without locking
    // and building them costs no measured time.
    const std::string enum_req = http(
        o, "EnumerateInstanceNames", ens,
        envelope("<IMETHODCALL NAME=\"EnumerateInstanceNames\"><LOCALNAMESPACEPATH>" + ns_xml(ens) +
                 "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"ClassName\">"
                 "<CLASSNAME NAME=\"" +
                 ecls + "\"/></IPARAMVALUE></IMETHODCALL>"));
    const std::string get_req =
        http(o, "GetInstance", ins,
             envelope("<IMETHODCALL NAME=\"GetInstance\"><LOCALNAMESPACEPATH>" + ns_xml(ins) +
                      "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME "
                      "CLASSNAME=\"" +
                      icls + "\">" + ikeys + "</INSTANCENAME></IPARAMVALUE></IMETHODCALL>"));

    std::atomic<bool> stop{false};
    std::atomic<long> failures{0}, reconnects{0};
    std::mutex mutex;
    std::vector<double> latencies_us;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < o.clients; ++c)
        threads.emplace_back([&, c] {
            std::vector<double> mine;
            std::string buf;
            int fd = connect_to(o);
            // Starting at the client's own number makes even clients begin with the enumeration
            // and odd ones with GetInstance, so both kinds are mixed from the start. c is captured
            // by value because the loop in main() goes on changing it.
            for (long n = c; !stop; ++n) {
                // A failed connect counts as a failure but adds no latency sample. The pause keeps
                // clients from spinning while the server refuses connections.
                if (fd < 0) {
                    ++failures;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    fd = connect_to(o);
                    ++reconnects;
                    continue;
                }
                auto t0 = Clock::now();
                bool ok = exchange(fd, n % 2 ? get_req : enum_req, &buf);
                // Failed exchanges are timed too, so a timeout shows up in the percentiles and in
                // the request count.
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if (!ok) {
                    ++failures;
                    // After a failure, part of an answer may still be unread and would be taken
                    // for the next one, so the connection is replaced. A complete answer holding
                    // an ERROR element takes this path as well.
                    close(fd);
                    fd = connect_to(o);
                    ++reconnects;
                }
            }
            if (fd >= 0)
                close(fd);
            // Samples are gathered per thread and merged once at the end, so the lock never
            // disturbs the measurement.
            std::lock_guard<std::mutex> lock(mutex);
            latencies_us.insert(latencies_us.end(), mine.begin(), mine.end());
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss_first = o.pid ? rss_kib(o.pid) : -1;
    // The deadline counts from start, so the first second is included. With --seconds 1 it has
    // already passed and both memory readings follow each other directly.
    std::this_thread::sleep_until(start + std::chrono::seconds(o.seconds));
    const long rss_end = o.pid ? rss_kib(o.pid) : -1;
    // Clients look at stop only between exchanges, so join() waits for requests under way. The
    // final memory reading comes first, while the load is still on.
    stop = true;
    for (auto &t : threads)
        t.join();
    // Taken after the joins, so the rate also covers the time of those last requests.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies_us.begin(), latencies_us.end());
    // Needs the sorted vector. With 5 samples, p50 gives 2.5, cut to index 2, the middle one; the
    // cap keeps the index inside the vector.
    auto pct = [&](double p) {
        return latencies_us.empty()
                   ? 0.0
                   : latencies_us[std::min(latencies_us.size() - 1,
                                           static_cast<size_t>(p * latencies_us.size()))];
    };
    std::printf("clients %d, %.1f s, requests %zu, %.0f requests/s\n", o.clients, elapsed,
                latencies_us.size(), latencies_us.size() / elapsed);
    std::printf("latency p50 %.0f us, p99 %.0f us, max %.0f us\n", pct(0.50), pct(0.99),
                latencies_us.empty() ? 0.0 : latencies_us.back());
    std::printf("failed requests %ld, reconnects %ld\n", failures.load(), reconnects.load());
    if (o.pid)
        std::printf("server memory (RSS): %ld KiB after 1 s, %ld KiB at the end (%+ld KiB)\n",
                    rss_first, rss_end, rss_end - rss_first);
    // Exit status 1 means at least one failure during the run, while 2 is kept for bad arguments.
    return failures == 0 ? 0 : 1;
}
