// A fresh sandbox root for one test: FWUPDATE_ROOT points at it while the object lives (the
// previous value comes back afterwards) and the folder is removed at the end. Paths given to
// it are the system's logical ones ("/tmp/sfcb/7.flashstat").
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fwtest {

class SandboxRoot {
public:
    struct Setup {
        bool debug_log = false;        // switch the debug log on (its flag file)
        std::vector<std::string> dirs; // logical folders to create
    };

    SandboxRoot();
    explicit SandboxRoot(const Setup &setup);
    ~SandboxRoot();
    SandboxRoot(const SandboxRoot &) = delete;
    SandboxRoot &operator=(const SandboxRoot &) = delete;

    const std::string &dir() const { return dir_; }
    // Leaves the folder in place at the end (a failed test's evidence).
    void keep() { keep_ = true; }
    // The real path of a logical one.
    std::string real(const std::string &logical) const;

    void mkdirs(const std::string &logical) const;
    // Writes the bytes (creating the folders) and returns the logical path.
    std::string write(const std::string &logical, const std::string &bytes) const;
    void touch(const std::string &logical) const { write(logical, ""); }
    std::string read(const std::string &logical) const;
    // Without following a final link.
    bool exists(const std::string &logical) const;

    // The debug log.
    void log_on() const { touch("/tmp/ZYLQBXLOG"); }
    std::string log() const { return read("/tmp/ZYLQBXLog.log"); }
    // How often the log holds the message (" DEBUG text" or " ERROR text" right after a time
    // stamp, the line's newline after it). Messages may end in a newline of their own.
    int count_logged(const std::string &level_and_text) const;
    bool logged(const std::string &level_and_text) const
    {
        return count_logged(level_and_text) > 0;
    }

private:
    std::string dir_;
    std::string old_root_;
    bool had_old_root_ = false;
    bool keep_ = false;
};

// The setups the tests use: the device folder of the IPMI nodes, or the host folders the host
// maintenance writes into; both with the debug log on.
inline const SandboxRoot::Setup device_folder{true, {"/dev"}};
inline const SandboxRoot::Setup host_folders{true,
                                             {"/tmp", "/etc/vmware", "/etc/cim/zyl", "/var/tmp"}};

// Sets the process umask for a scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t m) : prev_(umask(m)) {}
    ~ScopedUmask() { umask(prev_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t prev_;
};

// No job's status or progress file in `dir` (a host path): the host-wide job lock and
// numbering files beside them are not a job's.
bool no_job_files(const std::string &dir);

} // namespace fwtest
