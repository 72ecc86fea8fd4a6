// Runs one host agent stand-in of sim/agents as a real process for the length of a test:
// started with the test's root and time scale, awaited until it reports "ready", stopped with
// SIGTERM (SIGKILL if it does not go) and reaped in the destructor.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fwtest {

class AgentProcess {
public:
    // script: file name under sim/agents; args: its options. The environment (FWUPDATE_ROOT,
    // FWUPDATE_TIME_SCALE) is inherited.
    AgentProcess(const std::string &script, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv_s = {"/usr/bin/python3",
                                           std::string(FW_SOURCE_DIR) + "/sim/agents/" + script};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A test that crashes must not leave its agent behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            return;
        }
        out_ = out[0];
        ready_ = wait_ready();
    }

    ~AgentProcess() { stop(); }
    AgentProcess(const AgentProcess &) = delete;
    AgentProcess &operator=(const AgentProcess &) = delete;

    bool ready() const { return ready_; }

    // Sends SIGTERM and reaps the process; its exit status (-1 when it had to be killed).
    int stop()
    {
        if (pid_ <= 0)
            return exit_status_;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            exit_status_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        return exit_status_;
    }

private:
    bool wait_ready()
    {
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
            if (seen.find("ready\n") != std::string::npos)
                return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
    int exit_status_ = -1;
};

} // namespace fwtest
