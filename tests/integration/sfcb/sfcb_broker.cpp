#include "sfcb_broker.h"

#include "wbemcli_env.h"

#include <signal.h>

#include <fstream>

namespace fs = std::filesystem;

namespace sfcbtest {

namespace {

const std::string kScript = FW_SOURCE_DIR "/tools/sfcb";

// The session id of a process (field 6 of its stat line), or -1.
pid_t session_of(const fs::path &proc)
{
    std::ifstream in(proc / "stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = -1;
    rest >> state >> ppid >> pgrp >> session;
    return static_cast<pid_t>(session);
}

} // namespace

Broker::Broker(fs::path dir, const BrokerOptions &o) : dir_(std::move(dir))
{
    std::vector<std::string> argv = {kScript,    "start",        dir_.string(),
                                     "--prefix", FW_SFCB_PREFIX, "--listen",
                                     o.listen,   "--idle",       std::to_string(o.idle_seconds),
                                     "--scale",  o.scale};
    if (!o.providers.empty())
        argv.insert(argv.end(), {"--providers", o.providers});
    if (!o.root.empty())
        argv.insert(argv.end(), {"--root", o.root});
    wbemtest::Outcome r = wbemtest::run(argv, {}, std::chrono::seconds(60));
    std::ifstream pid_file(dir_ / "sfcbd.pid");
    pid_file >> session_;
    ok_ = r.code == 0 && session_ > 0;
    if (!ok_)
        error_ = "tools/sfcb start: " + std::to_string(r.code) + "\n" + r.err + log();
}

Broker::~Broker()
{
    stop();
}

std::string Broker::log() const
{
    return wbemtest::slurp(dir_ / "sfcbd.log");
}

std::vector<pid_t> Broker::processes() const
{
    std::vector<pid_t> out;
    if (session_ <= 0)
        return out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (session_of(e.path()) == session_)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::vector<pid_t> Broker::processes_mapping(const std::string &library) const
{
    std::vector<pid_t> out;
    for (pid_t p : processes()) {
        const std::string maps = wbemtest::slurp("/proc/" + std::to_string(p) + "/maps");
        if (maps.find("/" + library + "\n") != std::string::npos)
            out.push_back(p);
    }
    return out;
}

bool Broker::stop()
{
    if (session_ <= 0)
        return true;
    wbemtest::run({kScript, "stop", dir_.string()}, {}, std::chrono::seconds(60));
    const bool none_left = processes().empty();
    session_ = -1;
    return none_left;
}

} // namespace sfcbtest
