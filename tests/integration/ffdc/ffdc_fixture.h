// The real provider loaded in cimhost, the QBX simulator with its FFDC servers on the test's
// own loopback address, and the in-band network configurator: one machine per test. The FFDC
// servers listen on the fixed ports 80 and 115, so these tests need root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent_process.h"
#include "provider_fixture.h"
#include "sim_process.h"

namespace ffdc_e2e {

// How the in-band network comes up.
enum class network { configured, never, wrong_device };

// How an FFDC job ended.
struct JobEnd {
    int code = -1;    // the last code in the job's getFFDCstat file
    int state = -1;   // JobState of the job object the job provider serves
    std::string text; // its JobStatus
};

class FfdcTest : public ProviderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The QBX address of this test (loopback, of this build tree and test).
    std::string qbx_ip() const { return qbx_ip_; }
    // Starts the simulator (scenario with "@IP0@" for the QBX address), the network
    // configurator, and loads the provider unless told not to.
    void boot(const std::string &scenario, network net = network::configured,
              bool load_provider = true);

    cimhost::MethodResult get_ffdc(bool synchronous);
    // Waits (bounded, real time) until the job wrote its final code and its thread ended.
    JobEnd wait_job(const std::string &instance_id,
                    std::chrono::seconds limit = std::chrono::seconds(90));
    // No thread, descriptor or job slot outlived the runs.
    void expect_clean();

    // Names in the FFDC directory, sorted; the bytes of the archive the simulator serves.
    std::vector<std::string> folder() const;
    static std::string archive_bytes(size_t size);
    int count_events(const std::string &kind, const std::string &needle) const;
    // Requests of one IPMI command of the OEM network function.
    int oem_requests(int cmd) const;

    std::unique_ptr<fwtest::SimProcess> sim;
    std::unique_ptr<fwtest::AgentProcess> agent;
    std::string provider_stdout;
    int base_threads = 0;
    int base_fds = 0;

private:
    std::string qbx_ip_;
};

inline constexpr char kFfdcDir[] = "/var/tmp/ZYLQBXFFDC/";

} // namespace ffdc_e2e
