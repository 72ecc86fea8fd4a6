#include "method_results.h"

#include "cim/cmpi_glue.h"

CMPIStatus refuse(const CMPIResult *rslt, CMPIrc rc, const char *message, uint32_t rv)
{
    CMPIStatus st = make_status(rc, message);
    return_uint32(rslt, rv);
    return st;
}

void add_job_argument(CMPIArgs *out, const CMPIObjectPath *ref, const char *instance_id)
{
    CMPIObjectPath *job_path = job_reference(ref, instance_id);
    if (job_path != nullptr && out != nullptr) {
        CMPIValue v;
        v.ref = job_path;
        out->ft->addArg(out, "Job", &v, CMPI_ref);
    }
}
