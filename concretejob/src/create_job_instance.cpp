#include <dlfcn.h>
#include <mutex>

#include "ZYL_ConcreteJobInterface.h"
#include "job_registry.h"

namespace {

// The jobs live in this library's memory, and a provider opens the library only around its
// registration call: if the broker has not loaded the job provider yet, closing it again
// would drop the job just made. After the first registration the library stays loaded for
// the life of the process, so every registered job is served.
void stay_loaded(void *anchor)
{
    static std::once_flag once;
    std::call_once(once, [anchor] {
        Dl_info info;
        if (dladdr(anchor, &info) != 0 && info.dli_fname != nullptr)
            (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
create_job_instance(char *instanceID, int size, ConcreteJob_entry *entry)
{
    try {
        int rc = concretejob::register_job(entry, instanceID, size);
        if (rc == 0)
            stay_loaded(reinterpret_cast<void *>(&create_job_instance));
        return rc;
    } catch (...) {
        return 1;
    }
}

extern "C" __attribute__((visibility("default"))) int restore_job_instance(const char *instanceID,
                                                                           ConcreteJob_entry *entry)
{
    try {
        int rc = concretejob::restore_job(entry, instanceID);
        if (rc == 0)
            stay_loaded(reinterpret_cast<void *>(&create_job_instance));
        return rc;
    } catch (...) {
        return 1;
    }
}
