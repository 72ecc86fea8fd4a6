// The FFDC download from a QBXv1 against an HTTP server on a loopback port of its own whose
// whole answer (status line, headers, body) is the input; the real libcurl reads it. Whatever
// the answer, the archive is kept only when the download says so, and then it is the one file
// of the FFDC directory; a refused answer leaves no file. For an answer of the plain form
// "HTTP/1.x NNN ...", an optional Content-Length and a body, the outcome is known: a 2xx
// status (not 204) with the whole body stores exactly the body; another status, or a body cut
// short, stores nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <curl/curl.h>

#include "../sandbox.h"
#include "http_download.h"

namespace fs = std::filesystem;

namespace {

// Answers each connection with the current answer once the request's headers are in, then
// closes its side and waits for the client's close, so that no unread request resets it.
class Server {
public:
    Server()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }
    void set_answer(std::string a)
    {
        std::lock_guard<std::mutex> l(mu_);
        answer_ = std::move(a);
    }

private:
    void serve()
    {
        for (;;) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string a;
            {
                std::lock_guard<std::mutex> l(mu_);
                a = answer_;
            }
            for (size_t off = 0; off < a.size();) {
                ssize_t n = send(c, a.data() + off, a.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            shutdown(c, SHUT_WR);
            while (read(c, buf, sizeof buf) > 0) {
            }
            close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex mu_;
    std::string answer_;
};

const std::string &archive_dir()
{
    static const std::string dir = [] {
        std::string d = fwfuzz::sandbox() + "/var/tmp/ZYLQBXFFDC";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The files of the FFDC directory, removed after they are counted.
std::vector<std::string> take_files()
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(archive_dir())) {
        out.push_back(fwfuzz::get("/var/tmp/ZYLQBXFFDC/" + e.path().filename().string()));
        out.back().insert(0, e.path().filename().string() + '\n');
        fs::remove(e.path());
    }
    return out;
}

// Whether `s` at `at` holds `n` digits (moving `at` past them).
bool digits(const std::string &s, size_t &at, size_t n)
{
    for (size_t i = 0; i < n; ++i, ++at)
        if (at >= s.size() || s[at] < '0' || s[at] > '9')
            return false;
    return true;
}

// Whether `s` at `at` holds `text` (moving `at` past it).
bool literal(const std::string &s, size_t &at, std::string_view text)
{
    if (s.compare(at, text.size(), text) != 0)
        return false;
    at += text.size();
    return true;
}

// "ffdc" and 14 digits, then ".tgz". Matched by hand: gcc 12 warns falsely inside std::regex
// under the sanitizers.
bool archive_name(const std::string &name)
{
    size_t at = 0;
    return literal(name, at, "ffdc") && digits(name, at, 14) && literal(name, at, ".tgz") &&
           at == name.size();
}

// The outcome of a plain answer: the body stored, or nothing; nullopt for another form. A
// plain answer is a status line "HTTP/1.0|1 NNN[ printable text]", at most a Content-Length of
// up to 6 digits, and the blank line.
std::optional<std::optional<std::string>> plain_outcome(const std::string &answer)
{
    size_t at = 0;
    if (!literal(answer, at, "HTTP/1.") || at >= answer.size() ||
        (answer[at] != '0' && answer[at] != '1'))
        return std::nullopt;
    ++at;
    const size_t status_at = at + 1;
    if (!literal(answer, at, " ") || !digits(answer, at, 3))
        return std::nullopt;
    const int status = std::stoi(answer.substr(status_at, 3));
    if (at < answer.size() && answer[at] == ' ')
        while (at < answer.size() && answer[at] >= ' ' && answer[at] <= '~')
            ++at;
    if (!literal(answer, at, "\r\n"))
        return std::nullopt;
    std::optional<size_t> length;
    if (literal(answer, at, "Content-Length: ")) {
        const size_t from = at;
        while (at < answer.size() && at - from < 7 && answer[at] >= '0' && answer[at] <= '9')
            ++at;
        if (at == from || at - from > 6 || !literal(answer, at, "\r\n"))
            return std::nullopt;
        length = std::stoul(answer.substr(from, at - from));
    }
    if (!literal(answer, at, "\r\n"))
        return std::nullopt;
    std::string body = answer.substr(at);
    if (status < 200 || status == 204 || status == 304)
        return std::nullopt;
    if (status > 299)
        return std::optional<std::string>{};
    if (length) {
        if (body.size() < *length)
            return std::optional<std::string>{};
        body.resize(*length);
    }
    return std::optional<std::string>{body};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Held for the process, so that the download's own init and cleanup only count.
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    static Server server;
    if (!curl_ready)
        std::abort();
    archive_dir();
    const std::string answer(reinterpret_cast<const char *>(data), size);
    server.set_answer(answer);
    const std::string address = "127.0.0.1:" + std::to_string(server.port());

    const int rc = download_ffdc_http(address.c_str());
    const std::vector<std::string> files = take_files();
    if ((rc == 0 && files.size() != 1) || (rc != 0 && (rc != 1 || !files.empty())))
        std::abort();
    if (rc == 0) {
        const std::string &f = files.front();
        const std::string name = f.substr(0, f.find('\n'));
        if (!archive_name(name) || f.size() - name.size() - 1 > size)
            std::abort();
    }
    if (auto want = plain_outcome(answer)) {
        if (want->has_value() != (rc == 0))
            std::abort();
        if (rc == 0 && files.front().substr(files.front().find('\n') + 1) != **want)
            std::abort();
    }
    return 0;
}
