/*
 * Registers a job with the job provider, whose library is loaded at run time and closed again when
 * the registration returns. An entry is filled with the names for the job's kind, the provider's
 * create function writes an instance id for it, and the job number is then read out of that id. A
 * failure at any of these steps comes back as false.
 */
#include "core/job_registration.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "core/status_store.h"
#include "host_paths.h"

namespace {

// The job provider's library, open for one registration only.
class loaded_library {
public:
    explicit loaded_library(const char *logical_path)
        : handle_(dlopen(fw::host_path(logical_path).c_str(), RTLD_LAZY))
    {}
    ~loaded_library()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    // A copy would close the same handle twice.
    loaded_library(const loaded_library &) = delete;
    loaded_library &operator=(const loaded_library &) = delete;
    // Null covers both a library that did not load and a missing symbol, so the caller needs one
    // test only.
    void *symbol(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

private:
    void *handle_;
};

} // namespace

// Zeroing first leaves no stray bytes in fields not set here. The handlers are passed as names
// together with this library's path, not as pointers.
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
    // Cleared before anything can fail, so a missing library or function leaves an empty id rather
    // than old text.
    memset(instance_id, 0, CONCRETEJOB_INSTANCEID_SIZE);
    ConcreteJob_entry entry;
    fill_job_entry(kind, &entry);

    // Declared before the create call and destroyed on every return, so the function pointer below
    // is valid only inside this function.
    loaded_library lib(JOB_PROVIDER_LIBRARY);
    auto create = reinterpret_cast<ConcreteJob_create_fn>(lib.symbol(JOB_PROVIDER_FUNCTION));
    if (create == nullptr)
        return false;
    if (create(instance_id, CONCRETEJOB_INSTANCEID_SIZE, &entry) != 0)
        return false;
    // Whatever the job provider wrote, the text ends inside the buffer.
    instance_id[CONCRETEJOB_INSTANCEID_SIZE - 1] = '\0';
    return job_number_of(instance_id, job_number);
}
