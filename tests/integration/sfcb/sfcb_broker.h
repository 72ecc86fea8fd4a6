// One SFCB broker (sfcbd) for a test, started and stopped through tools/sfcb: this tree's
// classes and registrations staged with SFCB's own sfcbstage and sfcbrepos, HTTP on a
// loopback address without logins, the providers' root and time scale in its environment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sfcbtest {

struct BrokerOptions {
    std::string listen;         // address:port, a loopback address
    std::string providers;      // providerDirs; empty: the build's lib/
    std::string root;           // FWUPDATE_ROOT of the providers
    std::string scale = "0.01"; // FWUPDATE_TIME_SCALE
    int idle_seconds = 3600;    // providerTimeoutInterval
};

class Broker {
public:
    Broker(std::filesystem::path dir, const BrokerOptions &options);
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    std::string log() const;
    // Every process of sfcbd's session: the broker, its HTTP and provider processes.
    std::vector<pid_t> processes() const;
    // The processes that have the named library mapped.
    std::vector<pid_t> processes_mapping(const std::string &library) const;
    // Stops sfcbd and every process it started; true when none is left.
    bool stop();

private:
    std::filesystem::path dir_;
    pid_t session_ = -1;
    bool ok_ = false;
    std::string error_;
};

} // namespace sfcbtest
