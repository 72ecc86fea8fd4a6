#include "ZYL_ConcreteJobInterface.h"
#include "job_registry.h"

extern "C" __attribute__((visibility("default"))) int create_job_instance(
    char *instanceID, int size, ConcreteJob_entry *entry)
{
    try {
        return concretejob::register_job(entry, instanceID, size);
    } catch (...) {
        return 1;
    }
}
