#include "http_headers.h"

#include <strings.h>

namespace cimhost::server {
namespace {

bool same_ci(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const char *framing_problem(const std::vector<std::string> &content_lengths, bool transfer_encoding)
{
    const char *problem = nullptr;
    for (const auto &l : content_lengths)
        if (l != content_lengths.front())
            problem = "Content-Length headers that differ";
    for (const auto &l : content_lengths)
        if (l.empty() || l.find_first_not_of("0123456789") != std::string::npos)
            problem = "a Content-Length that is not a number";
    if (transfer_encoding && !content_lengths.empty())
        problem = "both Content-Length and Transfer-Encoding";
    return problem;
}

std::string percent_decoded(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const int hi = s[i] == '%' && i + 2 < s.size() + 0 ? hex_value(s[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(s[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool headers_match(const std::string &cim_method, const std::string &cim_object,
                   const cimxml::Request &r)
{
    if (!same_ci(cim_method, r.method))
        return false;
    std::string object = percent_decoded(cim_object);
    if (r.intrinsic)
        return same_ci(object, r.name_space);
    size_t colon = object.find(':');
    if (colon == std::string::npos)
        return false;
    std::string cls = object.substr(colon + 1);
    cls = cls.substr(0, cls.find('.'));
    return same_ci(object.substr(0, colon), r.name_space) && same_ci(cls, r.target.class_name);
}

} // namespace cimhost::server
