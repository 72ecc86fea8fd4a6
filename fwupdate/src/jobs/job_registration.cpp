#include "jobs/job_registration.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "jobs/status_store.h"
#include "owners.h"

void fill_job_entry(job_kind kind, ConcreteJob_entry *entry)
{
    memset(entry, 0, sizeof *entry);
    const bool install = kind == job_kind::installation;
    snprintf(entry->job_type_id, sizeof entry->job_type_id, "%s",
             install ? "FirmwareUpdate" : "GetFFDC");
    snprintf(entry->libPath, sizeof entry->libPath, "%s", PROVIDER_LIBRARY);
    snprintf(entry->update_handler_name, sizeof entry->update_handler_name, "%s",
             install ? "GetFirmwareStatus" : "GetFFDCStatus");
    snprintf(entry->cleanup_handler_name, sizeof entry->cleanup_handler_name, "%s",
             install ? "FwUpdateStatusCleanup" : "GetFFDCStatusCleanup");
}

bool register_job(job_kind kind, char *instance_id, int *job_number)
{
    // Cleared first, so a failure before create is called leaves an empty id.
    memset(instance_id, 0, CONCRETEJOB_INSTANCEID_SIZE);
    ConcreteJob_entry entry;
    fill_job_entry(kind, &entry);

    // Open for this registration only.
    fw::loaded_library lib(JOB_PROVIDER_LIBRARY, RTLD_LAZY);
    auto create = reinterpret_cast<ConcreteJob_create_fn>(lib.symbol(JOB_PROVIDER_FUNCTION));
    if (create == nullptr)
        return false;
    if (create(instance_id, CONCRETEJOB_INSTANCEID_SIZE, &entry) != 0)
        return false;
    // Whatever the job provider wrote, the text ends inside the buffer.
    instance_id[CONCRETEJOB_INSTANCEID_SIZE - 1] = '\0';
    return job_number_of(instance_id, job_number);
}

bool restore_registration(job_kind kind, int job)
{
    ConcreteJob_entry entry;
    fill_job_entry(kind, &entry);
    char id[CONCRETEJOB_INSTANCEID_SIZE];
    const int n = snprintf(id, sizeof id, "ZYL:%s-%d",
                           kind == job_kind::installation ? "FirmwareUpdate" : "GetFFDC", job);
    if (n < 0 || static_cast<size_t>(n) >= sizeof id)
        return false;
    fw::loaded_library lib(JOB_PROVIDER_LIBRARY, RTLD_LAZY);
    auto restore = reinterpret_cast<ConcreteJob_restore_fn>(lib.symbol(JOB_RESTORE_FUNCTION));
    return restore != nullptr && restore(id, &entry) == 0;
}
