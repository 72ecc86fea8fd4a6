// The real provider loaded in cimhost, the QBX simulator with its upload servers on the test's
// own loopback address, and the in-band network configurator: one whole machine per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent_process.h"
#include "process_counts.h"
#include "provider_fixture.h"
#include "sim_process.h"

namespace e2e {

// How a job ended.
struct JobEnd {
    int code = -1;    // the last status code in the job's status file
    int state = -1;   // job state from the exported status function
    std::string text; // status text from the exported status function
};

class UpdateTest : public ProviderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The QBX address of node n of this test (loopback, "127.C.A.B+n").
    std::string qbx_ip(int n = 0) const;
    // Replaces every "@IP0@".."@IP3@" with the node addresses.
    std::string with_addresses(std::string scenario) const;

    // Starts the simulator (scenario with @IPn@ placeholders), the network configurator for
    // `nodes` nodes, and loads the provider.
    void boot(const std::string &scenario, int nodes = 1);

    // Writes a payload with the marker, the firmware type and the version the simulator runs
    // once it is activated, at a logical path.
    void write_payload(const std::string &logical, const std::string &fw_type,
                       size_t image_bytes = 48 * 1024, const std::string &version = "1.0.0") const;

    cimhost::MethodResult install(const std::string &logical_path, bool synchronous = false,
                                  int reboot_option = -1, int update_operation = -1);

    // Waits (bounded, real time) until the job has written a final code and its thread has
    // ended; fills state and text through the exported status function.
    JobEnd wait_job(const std::string &instance_id,
                    std::chrono::seconds limit = std::chrono::seconds(90));

    // Nothing is left behind: no thread, descriptor, lock file, and the job slot is free (the
    // provider agrees to be unloaded).
    void expect_clean(const std::string &payload);

    // Files the simulator's servers stored for node n.
    std::vector<std::string> uploaded(int n = 0) const;
    // Flash-manager request events of one opcode name ("open_transaction", ...).
    std::vector<std::string> flash_requests(const std::string &op) const;
    int count_events(const std::string &kind, const std::string &needle) const;

    std::unique_ptr<fwtest::SimProcess> sim;
    std::unique_ptr<fwtest::AgentProcess> agent;
    std::string provider_stdout;
    int base_threads = 0;
    int base_fds = 0;

private:
    int a_ = 0, b_ = 0, c_ = 0;
};

using fwtest::fd_count;
using fwtest::task_count;
std::string status_text(int code);

} // namespace e2e
