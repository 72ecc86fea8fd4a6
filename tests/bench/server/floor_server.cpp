// The benchmark's floor: libmicrohttpd in the threading mode of `cimhost serve` (a thread per
// connection, poll, the inter-thread channel for a stop), reading each POST body
// whole and answering from memory with the bytes `cimhost serve` gave for the same operation.
// What it reaches is what the HTTP layer alone does on this machine.
//
//   floor_server ADDR PORT [--user USER:PASSWORD] CIMMETHOD=ANSWER_FILE...
//
// ANSWER_FILE holds the body of the answer; a request whose CIMMethod header names no file
// gets 400. With --user, a request without that Basic login gets 401, as a deployment's does.
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Answers {
    std::map<std::string, std::string> by_method;
    std::string authorization; // "Basic ..." wanted, or empty
};

std::string base64(const std::string &in)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

MHD_Result answer(MHD_Connection *c, unsigned status, const std::string &body, bool cim)
{
    MHD_Response *r = MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()),
                                                      MHD_RESPMEM_PERSISTENT);
    if (cim) {
        MHD_add_response_header(r, "Content-Type", "application/xml; charset=\"utf-8\"");
        MHD_add_response_header(r, "CIMOperation", "MethodResponse");
    }
    MHD_Result ret = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ret;
}

MHD_Result on_request(void *cls, MHD_Connection *c, const char *, const char *method, const char *,
                      const char *, size_t *upload_size, void **state)
{
    const auto *a = static_cast<const Answers *>(cls);
    static int started;
    if (*state == nullptr) { // the headers: the body follows in later calls
        *state = &started;
        return MHD_YES;
    }
    if (*upload_size != 0) { // a body arriving: taken and dropped
        *upload_size = 0;
        return MHD_YES;
    }
    static const std::string empty;
    if (std::strcmp(method, "POST") != 0)
        return answer(c, 405, empty, false);
    if (!a->authorization.empty()) {
        const char *got = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
        if (got == nullptr || a->authorization != got)
            return answer(c, 401, empty, false);
    }
    const char *m = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "CIMMethod");
    auto it = m ? a->by_method.find(m) : a->by_method.end();
    if (it == a->by_method.end())
        return answer(c, 400, empty, false);
    return answer(c, 200, it->second, true);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: floor_server ADDR PORT [--user U:P] CIMMETHOD=FILE...\n");
        return 2;
    }
    Answers a;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--user" && i + 1 < argc) {
            a.authorization = "Basic " + base64(argv[++i]);
            continue;
        }
        size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "floor_server: %s is not CIMMETHOD=FILE\n", arg.c_str());
            return 2;
        }
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "floor_server: cannot read %s\n", arg.c_str() + eq + 1);
            return 2;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        a.by_method[arg.substr(0, eq)] = ss.str();
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1) {
        std::fprintf(stderr, "floor_server: bad address %s\n", argv[1]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    MHD_Daemon *d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD |
                                         MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO | MHD_USE_ITC,
                                     0, nullptr, nullptr, &on_request, &a, MHD_OPTION_SOCK_ADDR,
                                     &sa, MHD_OPTION_CONNECTION_LIMIT, 512u,
                                     MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
    if (d == nullptr) {
        std::fprintf(stderr, "floor_server: cannot listen on %s:%s\n", argv[1], argv[2]);
        return 1;
    }
    std::printf("floor_server: ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    MHD_stop_daemon(d);
    return 0;
}
