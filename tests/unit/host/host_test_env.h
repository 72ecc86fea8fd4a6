// A fresh sandbox root per test, with the debug log switched on, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "clock.h"

namespace hosttest {

namespace fs = std::filesystem;

class TempRoot {
public:
    TempRoot()
    {
        char tmpl[] = "/tmp/fw-hostmaint-XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (d == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = d;
        const char *old = std::getenv("FWUPDATE_ROOT");
        had_old_ = old != nullptr;
        if (had_old_)
            old_ = old;
        setenv("FWUPDATE_ROOT", dir_.c_str(), 1);
        for (const char *sub : {"tmp", "etc/vmware", "etc/cim/zyl", "var/tmp"})
            fs::create_directories(dir_ / fs::path(sub));
        // The log is written only while its flag exists.
        put("/tmp/ZYLQBXLOG", "");
    }
    ~TempRoot()
    {
        if (had_old_)
            setenv("FWUPDATE_ROOT", old_.c_str(), 1);
        else
            unsetenv("FWUPDATE_ROOT");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    // The real location of a logical host path.
    fs::path at(const std::string &logical) const
    {
        return dir_ / fs::path(logical).relative_path();
    }

    void put(const std::string &logical, const std::string &bytes) const
    {
        std::ofstream out(at(logical), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string get(const std::string &logical) const
    {
        std::ifstream in(at(logical), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool exists(const std::string &logical) const
    {
        struct stat st;
        return lstat(at(logical).c_str(), &st) == 0;
    }

    // How often the debug log holds the message (" DEBUG text" or " ERROR text" right after a
    // time stamp, the line's newline after it). Messages may end in a newline of their own.
    int count_logged(const std::string &level_and_text) const
    {
        const std::string raw = get("/tmp/ZYLQBXLog.log");
        const std::string needle = " " + level_and_text + "\n";
        int n = 0;
        for (size_t pos = raw.find(needle); pos != std::string::npos;
             pos = raw.find(needle, pos + 1))
            n += pos == 24 || (pos > 24 && raw[pos - 25] == '\n');
        return n;
    }

    bool logged(const std::string &level_and_text) const
    {
        return count_logged(level_and_text) > 0;
    }

    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
    bool had_old_ = false;
    std::string old_;
};

// A virtual clock that runs a hook after every sleep, with the virtual time reached: it plays
// the host agent that acts while the provider waits.
class HookClock : public fw::clock::Clock {
public:
    using hook_fn = std::function<void(fw::clock::duration now)>;

    explicit HookClock(hook_fn hook = {}) : hook_(std::move(hook)), prev_(fw::clock::install(this))
    {}
    ~HookClock() override { fw::clock::install(prev_); }

    fw::clock::duration now() override
    {
        std::lock_guard<std::mutex> g(mu_);
        return now_;
    }
    void sleep_for(fw::clock::duration d) override
    {
        fw::clock::duration reached;
        {
            std::lock_guard<std::mutex> g(mu_);
            now_ += d;
            slept_ += d;
            ++sleeps_;
            reached = now_;
        }
        if (hook_)
            hook_(reached);
    }
    int real_timeout_ms(fw::clock::duration d) override
    {
        std::lock_guard<std::mutex> g(mu_);
        now_ += d;
        return 0;
    }
    fw::clock::duration slept()
    {
        std::lock_guard<std::mutex> g(mu_);
        return slept_;
    }
    int sleeps()
    {
        std::lock_guard<std::mutex> g(mu_);
        return sleeps_;
    }

private:
    std::mutex mu_;
    fw::clock::duration now_{0};
    fw::clock::duration slept_{0};
    int sleeps_ = 0;
    hook_fn hook_;
    fw::clock::Clock *prev_;
};

} // namespace hosttest
