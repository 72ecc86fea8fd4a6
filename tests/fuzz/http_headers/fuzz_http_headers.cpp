// The server's reading of HTTP headers: Basic credentials, CIMObject percent-decoding and its
// match with the body's request, and Content-Length framing. Byte 0 chooses the reader; the
// rest is the header text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "basic_auth.h"
#include "http_headers.h"

using namespace cimhost::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        Credentials c;
        const BasicAuth b = parse_basic_auth(text, &c);
        // What is taken holds no NUL, and the user ends at the first ':'.
        if (b == BasicAuth::ok &&
            (c.user.find('\0') != std::string::npos || c.password.find('\0') != std::string::npos ||
             c.user.find(':') != std::string::npos))
            std::abort();
        if (b != BasicAuth::ok && !c.password.empty())
            std::abort();
        break;
    }
    case 1: {
        const std::string d = percent_decoded(text);
        if (d.size() > text.size() || (text.find('%') == std::string::npos && d != text))
            std::abort();
        break;
    }
    case 2: {
        // Header values split at newlines; a first line starting with 'T' adds a
        // Transfer-Encoding.
        std::vector<std::string> lengths;
        size_t start = 0;
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            lengths.push_back(text.substr(start, nl - start));
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
        const bool te = !lengths.empty() && !lengths[0].empty() && lengths[0][0] == 'T';
        if (te)
            lengths.erase(lengths.begin());
        const char *why = framing_problem(lengths, te);
        if (te && !lengths.empty() && !why)
            std::abort();
        if (why == nullptr)
            for (const auto &l : lengths)
                if (l != lengths.front() || l.empty() ||
                    l.find_first_not_of("0123456789") != std::string::npos)
                    std::abort();
        break;
    }
    default: {
        // CIMMethod, CIMObject and the request's method, namespace and class, '\n' apart.
        std::string parts[5];
        size_t at = 0;
        for (int i = 0; i < 5; ++i) {
            size_t nl = i < 4 ? text.find('\n', at) : std::string::npos;
            parts[i] = text.substr(std::min(at, text.size()),
                                   nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        cimhost::cimxml::Request r;
        r.intrinsic = !parts[2].empty() && parts[2][0] == 'I';
        r.method = parts[2];
        r.name_space = parts[3];
        r.target.class_name = parts[4];
        const bool match = headers_match(parts[0], parts[1], r);
        // A match names the same method.
        if (match && parts[0].size() != r.method.size())
            std::abort();
        break;
    }
    }
    return 0;
}
