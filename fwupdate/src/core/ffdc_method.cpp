// The GetFFDC method: collects the QBX's service data archive into "/var/tmp/ZYLQBXFFDC/",
// as a job or synchronously.
#include <cstring>

#include "cim/cmpi_glue.h"
#include "core/job_engine.h"
#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "jobs/job_launcher.h"
#include "jobs/status_store.h"
#include "method_dispatch.h"
#include "method_results.h"

namespace {

constexpr int FFDC_COMPLETED = 0;
constexpr int FFDC_FAILED = 3;

// With no collector in the engine a synchronous run answers the failure -1, and a job fails
// as one whose thread could not be started: nothing reports a collection that did not happen.
int collect()
{
    auto run = current_job_engine().collect_ffdc;
    return run != nullptr ? run() : -1;
}

// The work of an FFDC job, on the job's thread (which the launcher starts and detaches, and
// which holds the job slot until this returns).
void start_GetFFDC(fw_update_thread_arg &request)
{
    fw_log_text(FW_DEBUG, "Fwupdate :  GetFFDCStarted, GetFFDC thread start");
    const int job = request.jobid;
    int r = collect();
    fw_log_text(FW_DEBUG, "Fwupdate :  GetFFDC method Before update complete status");
    if (r != 0) {
        fw_log_text(FW_ERROR, "Fwupdate :  GetFFDC method exited with error");
        util_write_getFFDC_status(job, FFDC_FAILED);
    } else {
        fw_log_text(FW_DEBUG, "Fwupdate :  GetFFDC method completed successfully");
        util_write_getFFDC_status(job, FFDC_COMPLETED);
    }
    fw_log_text(FW_DEBUG, "Fwupdate :  GetFFDCStarted, GetFFDC thread end");
}

void add_destination(CMPIArgs *out)
{
    if (out != nullptr)
        out->ft->addArg(out, "DestinationURI", reinterpret_cast<const CMPIValue *>(FFDC_DIR),
                        CMPI_chars);
}

// Ends the method: return value, end of result, exit line.
CMPIStatus finish(const CMPIResult *rslt, CMPIStatus st, uint32_t rv)
{
    return_uint32(rslt, rv);
    fw_log_text(FW_DEBUG, "Fwupdate :GetFFDC exit");
    return st;
}

CMPIStatus run_as_job(const CMPIResult *rslt, const CMPIObjectPath *ref, CMPIArgs *out,
                      job_slot slot)
{
    fw_update_thread_arg request{};
    job_work work = current_job_engine().collect_ffdc != nullptr ? start_GetFFDC : nullptr;
    const job_launch l = launch_job(job_kind::ffdc, request, std::move(slot), work);
    if (l.result == job_launch::outcome::not_registered)
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create job instance", RV_REFUSED);
    if (l.result == job_launch::outcome::status_not_kept)
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to write job status", RV_REFUSED);
    if (l.result == job_launch::outcome::not_started) {
        CMPIStatus st =
            refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create get FFDC thread.", RV_REFUSED);
        fw_log(FW_ERROR, "Fwupdate :  GetFFDC pthread_create fail, return codel is %d", l.error);
        return st;
    }

    add_job_argument(out, ref, l.instance_id);
    add_destination(out);
    return finish(rslt, make_status(CMPI_RC_OK), RV_JOB_STARTED);
}

} // namespace

CMPIStatus invoke_get_ffdc(const CMPIResult *rslt, const CMPIObjectPath *ref, const CMPIArgs *in,
                           CMPIArgs *out)
{
    // Admission is one atomic step shared with InstallFromURI.
    job_slot slot = job_slot::take();
    if (!slot)
        return finish(rslt, make_status(CMPI_RC_ERR_FAILED, "An installation process is running"),
                      RV_REFUSED);
    if (in == nullptr) {
        slot.give_back();
        return finish(rslt, make_status(CMPI_RC_OK), RV_INVALID);
    }

    install_options opts = read_install_options(in);
    if (opts.synchronous && opts.asynchronous) {
        slot.give_back();
        fw_log_text(FW_DEBUG, "Fwupdate :Invalid InstallOptions in GetFFDC");
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid InstallOptions", RV_INVALID);
    }
    bool as_job;
    if (opts.is_uint16_array) {
        as_job = opts.asynchronous; // an array asking for neither runs synchronously
    } else {
        fw_log_text(FW_DEBUG, "Fwupdate :The install process is asynced as default");
        as_job = true;
    }
    fw_log(FW_DEBUG, "Fwupdate :  GetFFDC method invoked, InstallOptionsl is %s",
           as_job ? "asynced" : "synced");

    if (as_job)
        return run_as_job(rslt, ref, out, std::move(slot));

    add_destination(out);
    int r = collect();
    slot.give_back();
    return finish(rslt, make_status(CMPI_RC_OK), static_cast<uint32_t>(r));
}
