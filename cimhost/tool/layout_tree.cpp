// The build tree's layout: the schema and the providers' files of the source tree, the
// libraries of the build.
#include "layout.h"

namespace cimhost::cli {

std::string Layout::under_root(const std::string &path) const
{
    return path;
}

const Layout &layout()
{
    static const Layout tree = [] {
        Layout l;
        l.schema_dir = CIMHOST_SOURCE_DIR "/cimhost/mof";
        l.provider_file_dirs = {CIMHOST_SOURCE_DIR "/concretejob/mof",
                                CIMHOST_SOURCE_DIR "/fwupdate/mof"};
        return l;
    }();
    return tree;
}

} // namespace cimhost::cli
