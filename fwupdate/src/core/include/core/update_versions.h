// The QBX firmware version on each node an update goes to, read with Get Device ID before the
// update starts and after the QBX answers again, for the log, the job's Description and the
// tool's closing summary. A failed read never fails the update: it shows as "unknown".
#pragma once

#include <string>
#include <vector>

#include "update/progress.h"
#include "util_nic_check.h"

// The IPMI devices of the nodes the update driver flashes: every record's device of a
// multi-node mapping, else the primary device alone.
std::vector<std::string> update_devices(const MappingTable &t);

// Each device's version text ("1.02.3"), or "" when it could not be read (logged).
// `when` ("before", "after") goes into the log lines.
std::vector<std::string> read_versions(const std::vector<std::string> &devices, const char *when);

// The job's text while the update runs: "Firmware version before the update: 1.00.0".
std::string versions_before_text(const std::vector<std::string> &before);
// The job's text once it ended: "Firmware version: 1.00.0 -> 1.01.0", with " (unchanged)"
// after a reported success that left a node on the same version (logged at WARNING); "node N"
// before each node's pair on several nodes.
std::string versions_text(const std::vector<std::string> &before,
                          const std::vector<std::string> &after, bool succeeded);

// A sink that passes running stages on at once and holds the code an update ends with until
// release(), so that the job shows its end only once the version after it is known.
class held_end_progress final : public progress_sink {
public:
    explicit held_end_progress(progress_sink &next) : next_(next) {}
    void report(update_status stage, int percent) override;
    // Passes the held end code on, if any.
    void release();

private:
    progress_sink &next_;
    bool held_ = false;
    update_status end_ = STATUS_DONE;
};
