#include "child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace realsrv {

namespace fs = std::filesystem;

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = -1;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

bool ChildProcess::start(const std::vector<std::string> &args, const fs::path &log,
                         std::string &error)
{
    stop();
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        error = "cannot open " + log.string() + ": " + std::strerror(errno);
        if (out >= 0)
            ::close(out);
        if (in >= 0)
            ::close(in);
        return false;
    }
    // A fork into a new PID namespace, whose first process is a minimal init: it runs the
    // server as its one child, reaps whatever else ends up with it, and ends with the server.
    // (vsftpd as the first process would take an orphan of its own sessions for a child it
    // never had, and end.) Only raw system calls after the fork: the parent has threads.
    long pid = ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Its parent lies outside the namespace, so getppid() reads 0 here and cannot tell
        // whether the parent died before the death signal was set.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        long server = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (server == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (server < 0)
            ::_exit(127);
        for (;;) {
            int status = 0;
            long p = ::syscall(SYS_wait4, -1, &status, 0, nullptr);
            if (p == server)
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            if (p < 0 && errno != EINTR)
                ::_exit(127);
        }
    }
    int saved = errno;
    ::close(out);
    ::close(in);
    if (pid < 0) {
        error = std::string("cannot start ") + args[0] + ": " + std::strerror(saved);
        return false;
    }
    pid_ = static_cast<pid_t>(pid);
    return true;
}

bool ChildProcess::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::vector<pid_t> ChildProcess::tree() const
{
    std::vector<pid_t> out;
    if (pid_ <= 0)
        return out;
    out.push_back(pid_);
    for (size_t i = 0; i < out.size(); ++i)
        for (pid_t c : children_of(out[i]))
            out.push_back(c);
    return out;
}

void ChildProcess::suspend()
{
    // Twice, so that a process forked while the first pass ran is stopped as well.
    for (int pass = 0; pass < 2; ++pass)
        for (pid_t p : tree())
            ::kill(p, SIGSTOP);
}

void ChildProcess::resume()
{
    for (pid_t p : tree())
        ::kill(p, SIGCONT);
}

void ChildProcess::stop()
{
    if (pid_ <= 0)
        return;
    // Nothing the servers write is buffered: end the namespace's first process at once. The
    // kernel then ends the rest of the namespace before that process can be reaped.
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace realsrv
