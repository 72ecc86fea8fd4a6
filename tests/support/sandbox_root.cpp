#include "sandbox_root.h"

#include "debug_log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fwtest {

namespace fs = std::filesystem;

SandboxRoot::SandboxRoot() : SandboxRoot(Setup{}) {}

SandboxRoot::SandboxRoot(const Setup &setup)
{
    // A short path in /tmp whatever TMPDIR says: the simulator's sockets live under it.
    std::string tmpl = "/tmp/fwtest-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (const char *old = std::getenv("FWUPDATE_ROOT")) {
        had_old_root_ = true;
        old_root_ = old;
    }
    setenv("FWUPDATE_ROOT", dir_.c_str(), 1);
    // Tests switch the debug log's flag under every copy of the log (the provider's, the
    // tool's, a server's): each message tests the flag again instead of once a second.
    setenv("FWUPDATE_LOG_FLAG_RETEST_MS", "0", 1);
    fw_log_flag_changed();
    for (const auto &d : setup.dirs)
        mkdirs(d);
    if (setup.debug_log)
        log_on();
}

SandboxRoot::~SandboxRoot()
{
    if (had_old_root_)
        setenv("FWUPDATE_ROOT", old_root_.c_str(), 1);
    else
        unsetenv("FWUPDATE_ROOT");
    // With an error code remove_all reports a failed removal here instead of throwing out of the
    // destructor, which would end the process.
    std::error_code ec;
    if (!keep_)
        fs::remove_all(dir_, ec);
}

std::string SandboxRoot::real(const std::string &logical) const
{
    // Joined as text because the path operator "/" would drop dir_ before an absolute path.
    // "/tmp/a" gives dir_ + "/tmp/a", and "a" gives dir_ + "/a".
    return logical.empty() || logical[0] != '/' ? dir_ + "/" + logical : dir_ + logical;
}

void SandboxRoot::mkdirs(const std::string &logical) const
{
    fs::create_directories(real(logical));
}

std::string SandboxRoot::write(const std::string &logical, const std::string &bytes) const
{
    fs::create_directories(fs::path(real(logical)).parent_path());
    std::ofstream out(real(logical), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return logical;
}

std::string SandboxRoot::read(const std::string &logical) const
{
    // A missing file reads as "", the same as an empty one; exists() tells them apart.
    std::ifstream in(real(logical), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool SandboxRoot::exists(const std::string &logical) const
{
    struct stat st;
    return lstat(real(logical).c_str(), &st) == 0;
}

int SandboxRoot::count_logged(const std::string &level_and_text) const
{
    const std::string raw = log();
    const std::string needle = " " + level_and_text + "\n";
    int n = 0;
    // A match counts only with exactly 24 characters before it on its line, so the same text
    // inside another message is skipped. With "DEBUG hi" the first match covers 24 to 33; the next
    // line starts at 34, its match is at 58, and raw[58 - 25] is the newline at 33.
    for (size_t pos = raw.find(needle); pos != std::string::npos; pos = raw.find(needle, pos + 1))
        n += pos == 24 || (pos > 24 && raw[pos - 25] == '\n');
    return n;
}

bool no_job_files(const std::string &dir)
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n.find("stat") != std::string::npos || n.find(".progress") != std::string::npos)
            return false;
    }
    return true;
}

} // namespace fwtest
