#include "host_paths.h"

#include <cstdlib>
#include <vector>

namespace fw {

std::string host_root()
{
    const char *root = std::getenv("FWUPDATE_ROOT");
    if (root == nullptr || *root == '\0')
        return {};
    std::string r(root);
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

namespace {

// Whether the absolute path has no empty, "." or ".." part (a final '/' aside): the system's
// own paths, which need no resolving.
bool already_plain(std::string_view logical)
{
    for (size_t at = 0; at < logical.size();) {
        size_t end = logical.find('/', at + 1);
        if (end == std::string_view::npos)
            end = logical.size();
        std::string_view part = logical.substr(at + 1, end - at - 1);
        if (part == "." || part == ".." || (part.empty() && end != logical.size()))
            return false;
        at = end;
    }
    return true;
}

// The path with "." and ".." taken apart by name, never rising above "/": under a root the
// logical "/.." is the root itself, as it is for "/" without one.
std::string without_dot_dot(std::string_view logical)
{
    if (already_plain(logical))
        return std::string(logical);
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos < logical.size()) {
        size_t end = logical.find('/', pos);
        if (end == std::string_view::npos)
            end = logical.size();
        std::string_view part = logical.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out.push_back('/');
        out.append(part);
    }
    if (out.empty() || logical.back() == '/')
        out.push_back('/');
    return out;
}

} // namespace

std::string host_path(std::string_view logical)
{
    if (logical.empty() || logical.front() != '/')
        return std::string(logical);
    std::string root = host_root();
    if (root.empty() || root == "/")
        return std::string(logical);
    // A client's path with ".." must not leave the sandbox.
    root.append(without_dot_dot(logical));
    return root;
}

} // namespace fw
