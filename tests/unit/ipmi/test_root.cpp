/*
 * Sets up a temporary directory tree as the root for one test and undoes it on destruction. The
 * constructor creates the directory, redirects FWUPDATE_ROOT and then adds the first entries
 * through host(), which needs path_ to be set by then.
 */
#include "test_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fwtest {

TestRoot::TestRoot()
{
    // mkdtemp writes the final name over the X characters, so the string must be modifiable and
    // holds the real path afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "fwipmi-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char *old = std::getenv("FWUPDATE_ROOT")) {
        had_root_ = true;
        old_root_ = old;
    }
    setenv("FWUPDATE_ROOT", path_.c_str(), 1);
    touch("/tmp/ZYLQBXLOG");
    std::filesystem::create_directories(host("/dev"));
}

TestRoot::~TestRoot()
{
    if (had_root_)
        setenv("FWUPDATE_ROOT", old_root_.c_str(), 1);
    else
        unsetenv("FWUPDATE_ROOT");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TestRoot::touch(const std::string &logical) const
{
    std::filesystem::path p = host(logical);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p).flush();
}

std::string TestRoot::log() const
{
    std::ifstream in(host("/tmp/ZYLQBXLog.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace fwtest
