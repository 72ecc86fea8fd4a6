// What the push tests share: a fresh sandbox root per test, the upload servers as child
// processes on the test's own loopback address, and running one push to its end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sandbox_root.h"
#include "thread_census.h"
#include "ftp_target.h"

namespace push_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path &p, const std::string &data)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline size_t entries_in(const char *dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++n;
    return n;
}
using fwtest::thread_count;
using fwtest::thread_count_within;
inline size_t open_descriptor_count()
{
    return entries_in("/proc/self/fd");
}

inline std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Each test gets its own loopback address (from its name and the build tree), so fixed ports
// never collide when ctest runs tests in parallel, nor when two build trees run theirs at
// the same time. `attempt` moves to another address after a collision all the same.
inline std::string test_address(unsigned attempt = 0)
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(FW_BUILD_DIR) + "|" + info->test_suite_name() + "." +
                       info->name() + "|" + std::to_string(attempt);
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return "127.62." + std::to_string((h >> 8) & 0xFF) + "." + std::to_string((h & 0x7F) + 1);
}

// A child process whose output goes to a log file; stopped (SIGTERM, then SIGKILL) and
// reaped at the end of the test.
class ServerProcess {
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess() { stop(); }

    void start(const std::vector<std::string> &args, const fs::path &log)
    {
        log_ = log;
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A test that crashes must not leave its server (and its address) behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0)
                _exit(127);
            dup2(out, 1);
            dup2(out, 2);
            dup2(in, 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid_, 0) << "cannot start " << args[0];
    }

    // The readiness probe: the server prints "READY" once it listens. False when it ended
    // because its address is taken.
    bool wait_ready()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (read_file(log_).find("READY ") != std::string::npos)
                return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                std::string out = read_file(log_);
                if (out.find("ddress already in use") != std::string::npos)
                    return false;
                ADD_FAILURE() << "server ended early:\n" << out;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "server not ready:\n" << read_file(log_);
        return true;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string output() const { return read_file(log_); }

private:
    pid_t pid_ = -1;
    fs::path log_;
};

// Settings of one upload server.
struct ServerOptions {
    std::string user = "fwuser";
    std::string password = "Pw-7fq2Lx9Rk";
    std::vector<std::string> methods{"password"}; // SFTP only
    std::vector<std::string> prompts;             // SFTP keyboard-interactive only
    long stall_after = -1;
    bool silent = false;                       // SFTP only
    bool own_password_file = false;            // the test has written dir_/password itself
    std::string host_key = "hostkey";          // SFTP only: file name in the test dir
    std::string host_key_type = "ssh-ed25519"; // SFTP only
};

class PushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The servers' own files live beside the sandbox root.
        char tmpl[] = "/tmp/fwpush-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = root.dir();
        root.mkdirs("/tmp");
        root.mkdirs("/images");
        address_ = test_address();
    }

    void TearDown() override
    {
        server_.stop();
        if (!HasFailure()) {
            fs::remove_all(dir_);
        } else {
            root.keep();
            std::fprintf(stderr, "kept test directories %s and %s\n", dir_.c_str(),
                         root.dir().c_str());
        }
    }

    void enable_debug_log() { write_file(root_ / "tmp/ZYLQBXLOG", ""); }
    std::string debug_log() const { return read_file(root_ / "tmp/ZYLQBXLog.log"); }

    fs::path server_root() const { return dir_ / "served"; }
    // Each server run writes its own event log.
    fs::path event_log() const
    {
        return dir_ / ("events-" + std::to_string(server_runs_) + ".jsonl");
    }
    std::string events() const { return read_file(event_log()); }
    // For events the server reports after the client has gone (a disconnect).
    bool wait_for_event(const std::string &text) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (events().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void start_server(bool sftp, int port, const ServerOptions &o)
    {
        for (unsigned attempt = 1; !start_server_once(sftp, port, o); ++attempt) {
            ASSERT_LT(attempt, 8u) << "no free loopback address";
            address_ = test_address(attempt);
        }
    }

    bool start_server_once(bool sftp, int port, const ServerOptions &o)
    {
        server_.stop();
        ++server_runs_;
        if (!o.own_password_file)
            write_file(dir_ / "password", o.password);
        std::vector<std::string> args{
            "/usr/bin/python3",
            "-W",
            "ignore",
            std::string(FW_SOURCE_DIR) +
                (sftp ? "/sim/qbxsim/sftp_server.py" : "/sim/qbxsim/ftp_server.py"),
            "--address",
            address_,
            "--port",
            std::to_string(port),
            "--root",
            server_root().string(),
            "--user",
            o.user,
            "--password-file",
            (dir_ / "password").string(),
            "--event-log",
            event_log().string()};
        if (o.stall_after >= 0) {
            args.push_back("--stall-after");
            args.push_back(std::to_string(o.stall_after));
        }
        if (sftp) {
            args.push_back("--host-key");
            args.push_back((dir_ / o.host_key).string());
            args.push_back("--host-key-type");
            args.push_back(o.host_key_type);
            std::string m;
            for (const auto &x : o.methods)
                m += (m.empty() ? "" : ",") + x;
            args.push_back("--methods");
            args.push_back(m);
            for (const auto &p : o.prompts) {
                args.push_back("--prompt");
                args.push_back(p);
            }
            if (o.silent)
                args.push_back("--silent");
        }
        server_.start(args, dir_ / ("server-" + std::to_string(server_runs_) + ".log"));
        return server_.wait_ready();
    }

    // A push record for the test's address; the image lives under the sandbox root.
    void fill_target(internal_ftp_target &t, int port, const std::string &image,
                     const std::string &remote_path = "upload",
                     const std::string &remote_file = "fw.img",
                     const ServerOptions &o = ServerOptions{})
    {
        snprintf(t.local_file, sizeof t.local_file, "%s", image.c_str());
        snprintf(t.remote_path, sizeof t.remote_path, "%s", remote_path.c_str());
        snprintf(t.remote_file, sizeof t.remote_file, "%s", remote_file.c_str());
        snprintf(t.host, sizeof t.host, "%s", address_.c_str());
        snprintf(t.user, sizeof t.user, "%s", o.user.c_str());
        snprintf(t.pass, sizeof t.pass, "%s", o.password.c_str());
        snprintf(t.port, sizeof t.port, "%d", port);
    }

    // Logical path of a new image of `data` inside the sandbox.
    std::string make_image(const std::string &data, const std::string &name = "image.bin")
    {
        write_file(root_ / "images" / name, data);
        return "/images/" + name;
    }

    // Runs a push to its final status; the worker is joined before this returns, and no
    // thread of the push is left behind.
    struct PushRun {
        int start_result;
        internal_ftp_status status;
        double seconds;
    };
    PushRun run_push(internal_ftp_target &t, int (*start)(internal_ftp_target *), int (*stop)(),
                     std::chrono::seconds limit = std::chrono::seconds(90))
    {
        size_t threads_before = thread_count();
        auto t0 = std::chrono::steady_clock::now();
        PushRun r{start(&t), RUNNING, 0};
        auto deadline = t0 + limit;
        while (t.status == RUNNING && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop();
        EXPECT_EQ(thread_count_within(threads_before), threads_before)
            << "a push thread outlived its push";
        r.status = t.status;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return r;
    }

    static size_t count(const std::string &hay, const std::string &needle)
    {
        size_t n = 0;
        for (size_t pos = hay.find(needle); pos != std::string::npos;
             pos = hay.find(needle, pos + 1))
            ++n;
        return n;
    }

    fwtest::SandboxRoot root;
    fs::path dir_;
    fs::path root_; // root.dir()
    std::string address_;
    ServerProcess server_;
    int server_runs_ = 0;
};

} // namespace push_test
