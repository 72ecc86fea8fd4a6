// The standard CIM_ConcreteJob properties of a job, worked out from what the job provider
// reads (state and status text) and the times it saw them change.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace concretejob {

using wall_time = std::chrono::system_clock::time_point;

// When the job provider saw a job's life go by; set as the registry reads the job's state.
struct job_times {
    wall_time submitted{};            // registered
    std::optional<wall_time> started; // first seen running (or past running)
    std::optional<wall_time> ended;   // first seen completed or failed
    wall_time last_state_change{};    // the JobState last seen to change (or registration)
    bool read = false;                // a state has been read at all
};

// Records in `t` that the job was read in `state` at `now`, after `previous` (the state of the
// read before; ignored on the first read).
void note_state(job_times *t, int previous, int state, wall_time now);

// A point in time as a CIMDateTime in UTC: "yyyymmddhhmmss.mmmmmm+000".
std::string cim_datetime(wall_time t);
// A duration as a CIMDateTime interval: "ddddddddhhmmss.mmmmmm:000"; negative counts as 0.
std::string cim_interval(std::chrono::microseconds d);

struct standard_properties {
    std::string time_submitted;
    std::optional<std::string> start_time;
    std::optional<std::string> elapsed_time;
    std::string time_of_last_state_change;
    std::vector<uint16_t> operational_status;
    std::optional<uint16_t> error_code;           // set when the job has ended
    std::optional<std::string> error_description; // set when it failed
};

// The properties of a job in `state` with `status_text` ("0xNN|text"), seen at `now`.
// OperationalStatus: {2 OK} while new or running, {2 OK, 17 Completed} when completed,
// {6 Error, 17 Completed} when failed. ErrorCode is 0 for a completed job and the status code
// of a failed one, whose ErrorDescription is the status text after its code.
standard_properties standard_job_properties(int state, const std::string &status_text,
                                            const job_times &t, wall_time now);

} // namespace concretejob
