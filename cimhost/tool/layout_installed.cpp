// The installed layout: the package's paths, found under the folder the installation lives
// in. The executable knows where it was installed (CIMHOST_INSTALL_BIN, /usr/bin/cimhost); run
// from <R>/usr/bin/cimhost it takes <R> as the installation's root, so that a package
// unpacked under a folder (dpkg --root) reads its own files there and not the host's.
#include "layout.h"

#include <limits.h>
#include <unistd.h>

namespace cimhost::cli {
namespace {

std::string own_executable()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

} // namespace

std::string Layout::under_root(const std::string &path) const
{
    if (path.empty() || path[0] != '/')
        return path;
    return install_root + path;
}

const Layout &layout()
{
    static const Layout installed = [] {
        Layout l;
        l.installed = true;
        const std::string exe = own_executable();
        const std::string bin = CIMHOST_INSTALL_BIN;
        if (exe.size() > bin.size() && exe.compare(exe.size() - bin.size(), bin.size(), bin) == 0)
            l.install_root = exe.substr(0, exe.size() - bin.size());
        l.config_file = l.under_root(CIMHOST_INSTALL_CONFIG);
        l.schema_dir = l.under_root(CIMHOST_INSTALL_SCHEMA);
        l.stage_dir = l.under_root(CIMHOST_INSTALL_STAGE);
        l.repository_dir = l.under_root(CIMHOST_INSTALL_REPOSITORY);
        l.provider_dir = l.under_root(CIMHOST_INSTALL_PROVIDERS);
        l.esx_data = l.under_root(CIMHOST_INSTALL_ESX_DATA);
        return l;
    }();
    return installed;
}

} // namespace cimhost::cli
