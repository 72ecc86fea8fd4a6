// A fresh sandbox root per test: FWUPDATE_ROOT points at it while the test runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

// The environment variable belongs to the whole process, so only one object should be alive at a
// time: the destructor unsets the variable and does not bring back an earlier value.
class TempRoot {
public:
    TempRoot()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/fwcore-XXXXXX";
        const char *d = mkdtemp(tmpl);
        dir_ = d != nullptr ? d : "";
        setenv("FWUPDATE_ROOT", dir_.c_str(), 1);
    }
    ~TempRoot()
    {
        unsetenv("FWUPDATE_ROOT");
        // With an error code remove_all reports failure without throwing a filesystem error out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // A copy would remove the same directory a second time.
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    // The real path of a logical one.
    std::string real(const std::string &logical) const { return dir_ + logical; }
    void mkdirs(const std::string &logical) const
    {
        std::filesystem::create_directories(real(logical));
    }
    void write(const std::string &logical, const std::string &content) const
    {
        // ofstream creates no directories, so the parents come first.
        std::filesystem::create_directories(std::filesystem::path(real(logical)).parent_path());
        std::ofstream(real(logical), std::ios::binary) << content;
    }
    // A missing file reads as an empty string; use exists() to tell the two apart.
    std::string read(const std::string &logical) const
    {
        std::ifstream f(real(logical), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool exists(const std::string &logical) const
    {
        struct stat st;
        // lstat looks at the link itself, so a dangling link counts as existing.
        return lstat(real(logical).c_str(), &st) == 0;
    }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

// Sets the process umask for a scope.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so one call both sets the new mask and saves the old
    // one.
    explicit ScopedUmask(mode_t m) : prev_(umask(m)) {}
    ~ScopedUmask() { umask(prev_); }

private:
    mode_t prev_;
};
