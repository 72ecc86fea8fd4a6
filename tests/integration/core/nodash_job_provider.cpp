// A job provider that makes jobs whose InstanceID holds no job number.
#include <cstdio>

#include "ZYL_ConcreteJobInterface.h"

extern "C" __attribute__((visibility("default"))) int
create_job_instance(char *instanceID, int size, ConcreteJob_entry *)
{
    snprintf(instanceID, static_cast<size_t>(size), "%s", "ZYLJob7");
    return 0;
}
