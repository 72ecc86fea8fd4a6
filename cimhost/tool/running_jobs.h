// The jobs still running in this process, asked of the job providers the host has registered
// (any class that is a CIM_Job), and how long an update may still take: what `cimhost serve`
// waits for before it stops, and what the tool waits for before it ends, so that neither tears
// the providers down under a flash.
#pragma once

#include <cimhost/host.h>

#include <string>
#include <vector>

namespace cimhost::cli {

struct RunningJob {
    std::string id;     // InstanceID
    std::string status; // JobStatus (the stage), or JobState when there is none
};

// Every job of the host's job providers that runs (JobState 3 to 6).
std::vector<RunningJob> running_jobs(Host &host);

// The longest an update of one QBX may run, from the system's own waits (each at its limit),
// at the time scale in force (FWUPDATE_TIME_SCALE), in seconds:
//   network configuration 26 x 5 s                       130
//   QBX ready for the transaction 30 polls x 1 s          30
//   QBX preparing for the image 500 polls x 1 s          500
//   upload watched 2400 x 1.25 s                         3000
//   flashing watched 2400 x 1 s                          2400
//   ready for activation 20 polls + reboot delay 600 s    620
//   QBX going down 12 x 20 s                              240
//   QBX starting up (limit) 1000 s + settling 600 s      1600
//   teardown 2 x (10 s + 60 s when refused)               140
// 8,660 s, rounded up to 9,000 s (2 h 30 min).
inline constexpr double update_worst_case_real_seconds = 9000;
double update_worst_case_seconds();

// "2 h 30 min", "25 min", "90 s".
std::string duration_text(double seconds);

} // namespace cimhost::cli
