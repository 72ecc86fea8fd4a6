// Small pieces the real-server helpers share: files, folders, helper commands, addresses and
// the readiness probe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace realsrv {

std::string read_file(const std::filesystem::path &p);
// Writes through a temporary name and renames, so a reader never sees half a file.
bool write_file_atomic(const std::filesystem::path &p, std::string_view data, mode_t mode);

// Creates `dir` if missing and gives it this mode and owner.
bool make_dir(const std::filesystem::path &dir, mode_t mode, uid_t uid, gid_t gid,
              std::string &error);

// sshd and vsftpd accept a chroot only when every folder from / down to it is owned by root
// and writable by no one else. Checks the folders above `dir` (which the caller makes
// itself): empty when fine, else the first bad one.
std::string unsafe_component(const std::filesystem::path &dir);

// Runs a helper program to its end; `output` gets what it printed (standard output and
// error). Returns its exit code, or -1 when it could not run or ended by a signal.
int run_command(const std::vector<std::string> &argv, std::string &output);

// `n` random letters and digits from the kernel's generator.
std::string random_text(size_t n);

// A loopback address in 127.<second>.0.0/16 picked from `key` (a build tree and a test name)
// and `attempt`, so that parallel tests and build trees rarely meet; never .0 or .255.
std::string loopback_address(std::string_view key, unsigned attempt, int second);

// Outcome of waiting for a server to greet.
enum class Ready { yes, address_in_use, failed };

// Connects to address:port until a first line holding `token` arrives, while the server
// runs. The token is unique to this start, so another server that holds the address cannot
// pass for ours. `log` is read when the server ended, to tell a taken address from another
// failure.
class ChildProcess;
Ready wait_for_greeting(const std::string &address, int port, std::string_view token,
                        ChildProcess &server, const std::filesystem::path &log,
                        std::chrono::milliseconds timeout, std::string &error);

} // namespace realsrv
