// What the wbemcli tests share: a `cimhost serve` process on a loopback address of this
// build tree and test, the real wbemcli (and the in-process tool) run as processes with a
// bounded time, and the normalisation of wbemcli's display bug for comparisons.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace wbemtest {

struct Outcome {
    int code = -1; // exit code, 128+N for a signal, -1 when it did not end in time
    std::string out, err;
};

// Runs argv (argv[0] a path) with extra environment entries; standard input from /dev/null
// unless `input` is given. Killed after `limit`.
Outcome run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
            std::chrono::seconds limit = std::chrono::seconds(60), const std::string &input = "");

// 127.A.B.C from the build tree and the running test's name, so that parallel build trees and
// tests never share an address (fixed ports can then be used).
std::string test_address(int salt = 0);

// The tool and the client.
extern const std::string tool_path;
extern const std::string wbemcli_path;

// `cimhost serve` with the given arguments. The constructor waits (bounded) for "ready" in
// its log; the destructor sends SIGTERM and reaps it.
class Server {
public:
    Server(const std::filesystem::path &dir, const std::vector<std::string> &args,
           const std::vector<std::string> &env = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    bool ready() const { return ready_; }
    std::string log() const;
    // SIGTERM, then the exit status (0 after an orderly stop), -1 if it had to be killed.
    int stop();
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path log_path_;
    pid_t pid_ = -1;
    bool ready_ = false;
    int status_ = -1;
};

// wbemcli prints references without the ':' between namespace and class; the tool prints it.
// Puts it back after each "<prefix>/<namespace>" in `text`, and names the tool in errors.
std::string as_tool_prints(std::string text, const std::string &prefix,
                           const std::vector<std::string> &namespaces);

std::string slurp(const std::filesystem::path &p);
std::vector<std::string> lines_of(const std::string &text);

} // namespace wbemtest
