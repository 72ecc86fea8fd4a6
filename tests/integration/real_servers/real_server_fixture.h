// What the push tests against real servers share: root (or a skip), the test account, a
// folder of the test's own in the build tree (kept with the servers' logs when the test
// fails), the sandbox root of the provider, servers on an address of the test, and running a
// push to its end.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "clock.h"
#include "sshd_server.h"
#include "test_account.h"
#include "ftp_target.h"
#include "vsftpd_server.h"
#include "thread_census.h"

namespace realsrv_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string pattern_bytes(size_t n, uint64_t seed)
{
    std::string s(n, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x >> 32);
    }
    return s;
}

inline uintmax_t size_of(const fs::path &p)
{
    std::error_code ec;
    uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

using fwtest::thread_count;

// Waits (real time, bounded) until `done` holds; false when the time ran out.
inline bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class RealServerTest : public ::testing::Test {
protected:
    static constexpr int sftp_port = 22;
    static constexpr int ftp_port = 21;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: starts sshd and vsftpd on port 22 and 21 and creates "
                            "the test account";
        std::string error;
        ASSERT_TRUE(realsrv::ensure_test_account(account_, error)) << error;
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        key_ = std::string(FW_BUILD_DIR) + "|" + info->test_suite_name() + "." + info->name();
        fs::path base = fs::path(FW_BUILD_DIR) / "real-servers";
        fs::create_directories(base);
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        std::string tmpl = (base / (name + "-XXXXXX")).string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << tmpl;
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755); // the servers' accounts must reach their folders
        root_ = dir_ / "root";
        fs::create_directories(root_ / "tmp");
        fs::create_directories(root_ / "images");
        // The provider's debug log, kept with the servers' logs when the test fails.
        std::ofstream(root_ / "tmp/ZYLQBXLOG");
        ::setenv("FWUPDATE_ROOT", root_.c_str(), 1);
        sshd_ = std::make_unique<realsrv::SshdServer>(dir_ / "sshd", account_);
        vsftpd_ = std::make_unique<realsrv::VsftpdServer>(dir_ / "vsftpd", account_);
    }

    void TearDown() override
    {
        if (sshd_)
            sshd_->stop();
        if (vsftpd_)
            vsftpd_->stop();
        ::unsetenv("FWUPDATE_ROOT");
        if (dir_.empty())
            return;
        if (HasFailure())
            std::fprintf(stderr, "kept the test folder with the servers' logs: %s\n", dir_.c_str());
        else
            fs::remove_all(dir_);
    }

    // Starts the server on an address of this test, moving on when another holds it.
    void start_sshd(const realsrv::SshdOptions &o = {}) { start(*sshd_, o); }
    void start_vsftpd() { start(*vsftpd_, {}); }

    template <typename Server>
    void start(Server &server, const realsrv::SshdOptions &o)
    {
        std::string error;
        for (unsigned attempt = 0; attempt < 8; ++attempt) {
            std::string address = realsrv::loopback_address(key_, attempt, 66);
            realsrv::Ready r;
            if constexpr (std::is_same_v<Server, realsrv::SshdServer>)
                r = server.start(address, sftp_port, o, error);
            else
                r = server.start(address, ftp_port, error);
            if (r == realsrv::Ready::yes)
                return;
            ASSERT_EQ(r, realsrv::Ready::address_in_use) << error;
        }
        FAIL() << "no free loopback address for the server";
    }

    // Logical path (inside the sandbox root) of a new image holding `data`.
    std::string make_image(const std::string &data, const std::string &name = "image.bin")
    {
        std::ofstream(root_ / "images" / name, std::ios::binary) << data;
        return "/images/" + name;
    }

    void fill_target(internal_ftp_target &t, const std::string &host, int port,
                     const std::string &image, const std::string &remote_file = "fw.img",
                     const std::string &password = "")
    {
        snprintf(t.local_file, sizeof t.local_file, "%s", image.c_str());
        snprintf(t.remote_path, sizeof t.remote_path, "%s", "upload");
        snprintf(t.remote_file, sizeof t.remote_file, "%s", remote_file.c_str());
        snprintf(t.host, sizeof t.host, "%s", host.c_str());
        snprintf(t.user, sizeof t.user, "%s", account_.user.c_str());
        snprintf(t.pass, sizeof t.pass, "%s",
                 password.empty() ? account_.password.c_str() : password.c_str());
        snprintf(t.port, sizeof t.port, "%d", port);
    }

    // Runs a push to its final status and joins the worker; no thread of it is left.
    internal_ftp_status run_push(internal_ftp_target &t, int (*start)(internal_ftp_target *),
                                 int (*stop)())
    {
        size_t threads_before = thread_count();
        EXPECT_EQ(start(&t), 0);
        wait_until([&] { return t.status != RUNNING; }, 300s);
        stop();
        EXPECT_EQ(fwtest::thread_count_within(threads_before), threads_before)
            << "a push thread outlived its push";
        return t.status;
    }

    // Starts a push, stops every process of the server once `arrived` bytes are on its
    // disk, and returns how long (on the system's scaled clock) the push then took to end
    // with its worker joined. The server is resumed afterwards, so it can be stopped.
    template <typename Server>
    fw::clock::duration push_into_stopped_server(Server &server, internal_ftp_target &t,
                                                 int (*start)(internal_ftp_target *), int (*stop)(),
                                                 uintmax_t arrived)
    {
        const fs::path remote = server.upload_dir() / t.remote_file;
        EXPECT_EQ(start(&t), 0);
        wait_until([&] { return size_of(remote) >= arrived || t.status != RUNNING; }, 60s);
        EXPECT_EQ(t.status, RUNNING) << "the push ended before the server was stopped";
        server.suspend();
        auto t0 = fw::clock::now();
        stop(); // joins the worker once it has given up
        auto took = fw::clock::now() - t0;
        server.resume();
        return took;
    }

    realsrv::TestAccount account_;
    std::string key_;
    fs::path dir_;
    fs::path root_;
    std::unique_ptr<realsrv::SshdServer> sshd_;
    std::unique_ptr<realsrv::VsftpdServer> vsftpd_;
};

} // namespace realsrv_test
