// A server program run as a child of the test, with everything it forks.
//
// sshd and vsftpd fork processes per connection and move them into sessions of their own, so
// signalling the listener alone would leave them behind. Each server therefore runs in a PID
// namespace of its own, under a minimal first process: when that ends, the kernel ends every
// process of the namespace, and it is killed as well when the test process dies first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace realsrv {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { stop(); }

    // Starts argv[0] (an absolute path) with standard output and error appended to `log` and
    // standard input on /dev/null. False with `error` set when it cannot be started.
    bool start(const std::vector<std::string> &argv, const std::filesystem::path &log,
               std::string &error);

    // True while the server has not ended; reaps it when it has.
    bool running();
    pid_t pid() const { return pid_; }

    // Every live process of the server: the namespace's first one and all its descendants.
    std::vector<pid_t> tree() const;

    // SIGSTOP / SIGCONT to every process of the server, as a server that stops answering.
    void suspend();
    void resume();

    // Ends the server and everything it forked, and reaps it. Safe to call twice.
    void stop();

private:
    pid_t pid_ = -1;
};

// Direct children of `parent`, read from /proc.
std::vector<pid_t> children_of(pid_t parent);

} // namespace realsrv
