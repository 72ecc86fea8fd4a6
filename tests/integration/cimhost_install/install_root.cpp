/*
 * Stages the build tree into a fresh temporary folder by running cmake's install step, and deletes
 * the folder with the object. A constructor can't return a failure, so callers have to check ok()
 * before they use any path.
 */
#include "install_root.h"

#include "wbemcli_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace installtest {

InstallRoot::InstallRoot()
{
    char tmpl[] = "/tmp/cimhost-install-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    root_ = tmpl;
    wbemtest::Outcome r =
        wbemtest::run({"/usr/bin/cmake", "--install", FW_BUILD_DIR}, {"DESTDIR=" + root_.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ok_ = r.code == 0 && fs::exists(cimhost());
}

InstallRoot::~InstallRoot()
{
    // With an error_code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    if (!root_.empty())
        fs::remove_all(root_, ec);
}

void write_file(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace installtest
