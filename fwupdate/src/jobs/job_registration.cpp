#include "jobs/job_registration.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "host_paths.h"
#include "jobs/status_store.h"

namespace {

// The path under which this provider's own library is loaded, when the process loaded it
// as a library that serves the jobs' status (not linked into a program).
bool own_library_path(char *out, size_t size)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&fill_job_entry), &info) == 0 ||
        info.dli_fname == nullptr || info.dli_fname[0] != '/')
        return false;
    void *self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr)
        return false;
    const bool serves = dlsym(self, "GetFirmwareStatus") != nullptr;
    dlclose(self);
    const int n = snprintf(out, size, "%s", info.dli_fname);
    return serves && n > 0 && static_cast<size_t>(n) < size;
}

// The job provider: the copy the broker loaded into this process; else the one beside this
// provider's library, which a broker that found this provider in a folder of its own loads
// from there too; else the installed one (under the root seam).
void *open_job_library()
{
    if (void *loaded = dlopen(JOB_PROVIDER_SONAME, RTLD_LAZY | RTLD_NOLOAD))
        return loaded;
    char own[CONCRETEJOB_FIELD_SIZE];
    if (own_library_path(own, sizeof own)) {
        std::string beside(own);
        beside.erase(beside.rfind('/') + 1);
        beside += JOB_PROVIDER_SONAME;
        if (access(beside.c_str(), F_OK) == 0)
            return dlopen(beside.c_str(), RTLD_LAZY);
    }
    return dlopen(fw::host_path(JOB_PROVIDER_LIBRARY).c_str(), RTLD_LAZY);
}

// Marks the library that holds `symbol` as never to be unloaded.
void keep_loaded(void *symbol)
{
    Dl_info info;
    if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr)
        if (void *h = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(h);
}

} // namespace

void fill_job_entry(job_kind kind, ConcreteJob_entry *entry)
{
    memset(entry, 0, sizeof *entry);
    const bool install = kind == job_kind::installation;
    snprintf(entry->job_type_id, sizeof entry->job_type_id, "%s",
             install ? "FirmwareUpdate" : "GetFFDC");
    if (!own_library_path(entry->libPath, sizeof entry->libPath))
        snprintf(entry->libPath, sizeof entry->libPath, "%s", PROVIDER_LIBRARY);
    snprintf(entry->update_handler_name, sizeof entry->update_handler_name, "%s",
             install ? "GetFirmwareStatus" : "GetFFDCStatus");
    snprintf(entry->cleanup_handler_name, sizeof entry->cleanup_handler_name, "%s",
             install ? "FwUpdateStatusCleanup" : "GetFFDCStatusCleanup");
}

bool register_job(job_kind kind, char *instance_id, int *job_number)
{
    memset(instance_id, 0, CONCRETEJOB_INSTANCEID_SIZE);
    ConcreteJob_entry entry;
    fill_job_entry(kind, &entry);

    void *lib = open_job_library();
    if (lib == nullptr)
        return false;
    auto create = reinterpret_cast<ConcreteJob_create_fn>(dlsym(lib, JOB_PROVIDER_FUNCTION));
    const bool made =
        create != nullptr && create(instance_id, CONCRETEJOB_INSTANCEID_SIZE, &entry) == 0;
    if (made)
        keep_loaded(reinterpret_cast<void *>(create));
    dlclose(lib);
    if (!made)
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
    // The same job provider as a registration, kept loaded in the same way.
    void *lib = open_job_library();
    if (lib == nullptr)
        return false;
    auto restore = reinterpret_cast<ConcreteJob_restore_fn>(dlsym(lib, JOB_RESTORE_FUNCTION));
    const bool made = restore != nullptr && restore(id, &entry) == 0;
    if (made)
        keep_loaded(reinterpret_cast<void *>(restore));
    dlclose(lib);
    return made;
}
