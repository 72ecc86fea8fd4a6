// The QBX simulator as a child process of an integration test.
//
//   fwtest::SimProcess sim(root, R"({"controller": "QBXv1"})");
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   sim.control_ok(R"({"cmd": "fault", "action": "no_answer"})");
//   auto requests = sim.events("request");
//
// The constructor writes the scenario under the root, starts the simulator and waits (bounded)
// until every socket listens. The destructor stops it (SIGTERM, then SIGKILL) and reaps it, so
// no process outlives the test. The child also gets SIGTERM if the creating thread dies first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

class SimProcess {
public:
    // `root` is the test's FWUPDATE_ROOT; `scenario_json` the scenario text ("" for none).
    SimProcess(std::string root, const std::string &scenario_json,
               std::chrono::milliseconds ready_timeout = std::chrono::seconds(15));
    ~SimProcess();

    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // True once the simulator is ready; error() says why not.
    bool ok() const { return ready_; }
    const std::string &error() const { return error_; }
    pid_t pid() const { return pid_; }

    // The device socket of node n ("<root>/dev/ipmi<n>" unless the scenario renames it).
    std::string device(int n = 0) const;
    const std::string &root() const { return root_; }
    std::string event_log_path() const;
    std::string control_path() const;
    // What the simulator wrote on standard output and standard error.
    std::string output() const;

    // Sends one control command (a JSON object on one line); returns the reply line, or an
    // empty string when the control socket cannot be reached within the time-out.
    std::string control(const std::string &json_command,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // True when the reply says {"ok": true}.
    bool control_ok(const std::string &json_command) const;

    // Event log lines (raw JSON), all of them or those of one kind.
    std::vector<std::string> events(const std::string &kind = "") const;
    // Waits (bounded, real time) until the log holds at least `count` events of `kind` whose
    // line contains `needle`; returns whether it got there. For jobs that run on their own.
    bool wait_for_events(const std::string &kind, size_t count, const std::string &needle = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Stops and reaps the simulator; returns its exit status (0 after a clean SIGTERM), or -1
    // when it had to be killed or was not running. Safe to call twice.
    int stop();

private:
    std::string root_;
    std::string own_dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    int exit_status_ = -1;
    std::string error_;
    std::vector<std::string> devices_;
};

// Small field readers for the event log's flat JSON lines (string and integer values at the
// top level). Enough for assertions; not a JSON parser.
std::optional<std::string> json_string_field(const std::string &line, const std::string &key);
std::optional<long long> json_int_field(const std::string &line, const std::string &key);

} // namespace fwtest
