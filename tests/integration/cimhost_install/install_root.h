// The product installed into a fresh folder, as a package build stages it (DESTDIR), so that
// the installed cimhost runs from <root>/usr/bin/cimhost and reads its own files there.
#pragma once

#include <filesystem>
#include <string>

namespace installtest {

class InstallRoot {
public:
    InstallRoot();
    ~InstallRoot();
    InstallRoot(const InstallRoot &) = delete;
    InstallRoot &operator=(const InstallRoot &) = delete;

    bool ok() const { return ok_; }
    const std::filesystem::path &path() const { return root_; }
    std::string operator/(const std::string &logical) const { return root_.string() + logical; }
    std::string cimhost() const { return *this / "/usr/bin/cimhost"; }

private:
    std::filesystem::path root_;
    bool ok_ = false;
};

void write_file(const std::string &path, const std::string &text);

} // namespace installtest
