#include "host_paths.h"

#include <cstdlib>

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

std::string host_path(std::string_view logical)
{
    if (logical.empty() || logical.front() != '/')
        return std::string(logical);
    std::string root = host_root();
    if (root.empty() || root == "/")
        return std::string(logical);
    root.append(logical);
    return root;
}

} // namespace fw
