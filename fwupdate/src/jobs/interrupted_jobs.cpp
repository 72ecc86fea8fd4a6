#include "jobs/interrupted_jobs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

#include "ZYL_ConcreteJobInterface.h"
#include "debug_log.h"
#include "host_paths.h"
#include "jobs/job_registration.h"
#include "jobs/job_slot.h"
#include "jobs/status_store.h"
#include "owners.h"

namespace {

constexpr int FFDC_FAILED = 3;

// The job number and kind of a status file's name ("12.flashstat"), false for other files.
bool status_file_of(const char *name, int *job, job_kind *kind)
{
    if (!isdigit(static_cast<unsigned char>(name[0])))
        return false;
    char *end = nullptr;
    const long n = strtol(name, &end, 10);
    if (n < 0 || n > 0x7fffffff)
        return false;
    if (strcmp(end, ".flashstat") == 0)
        *kind = job_kind::installation;
    else if (strcmp(end, ".getFFDCstat") == 0)
        *kind = job_kind::ffdc;
    else
        return false;
    *job = static_cast<int>(n);
    return true;
}

// Whether job `job`'s file shows it at a running stage.
bool shows_running(int job, job_kind kind, char *text, int size)
{
    char id[CONCRETEJOB_INSTANCEID_SIZE];
    snprintf(id, sizeof id, "x-%d", job);
    int state = 0;
    const int read = kind == job_kind::installation ? GetFirmwareStatus(id, &state, text, size)
                                                    : GetFFDCStatus(id, &state, text, size);
    return read == 0 && state == JOB_RUNNING;
}

// Every job whose file shows it running.
std::vector<std::pair<int, job_kind>> running_in_files()
{
    std::vector<std::pair<int, job_kind>> out;
    fw::unique_dir d(opendir(fw::host_path(STATUS_DIR).c_str()));
    if (d.get() == nullptr)
        return out;
    char text[256];
    while (struct dirent *e = readdir(d.get())) {
        int job = 0;
        job_kind kind;
        if (status_file_of(e->d_name, &job, &kind) && shows_running(job, kind, text, sizeof text))
            out.emplace_back(job, kind);
    }
    return out;
}

// Ends one job if its file shows it running; true when it did.
bool end_if_running(int job, job_kind kind)
{
    char text[256] = {};
    const bool install = kind == job_kind::installation;
    if (!shows_running(job, kind, text, sizeof text))
        return false;
    fw_log(FW_ERROR, "Fwupdate : %s job %d was interrupted at \"%s\": its process ended",
           install ? "update" : "FFDC", job, text);
    // Also where the operator looks first, whether or not the debug log is on.
    syslog(LOG_ERR, "Fwupdate: %s job %d was interrupted at \"%s\": its process ended",
           install ? "update" : "FFDC", job, text);
    const int written = install ? util_write_update_status(job, STATUS_INTERRUPTED)
                                : util_write_getFFDC_status(job, FFDC_FAILED);
    if (written != 0)
        return true;
    if (!restore_registration(kind, job))
        fw_log(FW_ERROR, "Fwupdate : interrupted job %d could not be served again", job);
    return true;
}

} // namespace

int recover_interrupted_jobs()
{
    int found = 0;
    try {
        // Most starts find nothing running: the slot is not even asked for then.
        const auto candidates = running_in_files();
        if (candidates.empty())
            return 0;
        // Held while the files are judged: no run starts meanwhile, here or in another
        // process, and a run that holds it elsewhere is alive, its files not ours to judge.
        job_slot slot = job_slot::take();
        if (!slot || !slot.host_wide())
            return 0;
        for (const auto &[job, kind] : candidates)
            if (end_if_running(job, kind))
                ++found;
    } catch (...) {
    }
    return found;
}
