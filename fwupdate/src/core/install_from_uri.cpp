// InstallFromURI: validates the request, then runs the installation as a job (registered
// with the job provider, status file, detached thread) or synchronously.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "cim/cmpi_glue.h"
#include "core/flash_status_text.h"
#include "core/job_engine.h"
#include "jobs/job_launcher.h"
#include "method_dispatch.h"
#include "method_results.h"
#include "payload_check.h"
#include "debug_log.h"
#include "host_paths.h"

namespace {

// The local path named by a URI: everything after the scheme's ':' and the slashes that
// follow it, but the last slash, so "file:///a/b" and "file:/a/b" give "/a/b".
std::string local_path_of(const char *uri)
{
    const char *colon = strchr(uri, ':');
    if (colon == nullptr)
        return uri;
    const char *p = colon + 1;
    while (*p != '\0' && p[1] == '/')
        ++p;
    return p;
}

// The work of an installation job, on the job's thread.
void install_as_job(fw_update_thread_arg &request)
{
    fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, fwupdate thread start");
    if (auto run = current_job_engine().execute_update)
        run(&request, 1);
}

CMPIStatus run_as_job(const CMPIResult *rslt, const CMPIObjectPath *ref, CMPIArgs *out,
                      const fw_update_thread_arg &args, job_slot slot)
{
    job_work work = current_job_engine().execute_update != nullptr ? install_as_job : nullptr;
    const job_launch l = launch_job(job_kind::installation, args, std::move(slot), work);
    if (l.result == job_launch::outcome::not_registered)
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create job instance", RV_REFUSED);
    if (l.result == job_launch::outcome::status_not_kept)
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to write job status", RV_REFUSED);
    if (l.result == job_launch::outcome::not_started)
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create software installation thread.",
                      RV_REFUSED);

    CMPIStatus st = make_status(CMPI_RC_OK);
    add_job_argument(out, ref, l.instance_id);
    return_uint32(rslt, RV_JOB_STARTED);
    return st;
}

CMPIStatus run_synchronously(const CMPIResult *rslt, fw_update_thread_arg *args, job_slot slot)
{
    int r = -1;
    {
        // The slot is free again before the answer goes out.
        job_slot held = std::move(slot);
        if (auto run = current_job_engine().execute_update)
            r = run(args, 0);
    }
    if (r == 0) {
        return_uint32(rslt, RV_COMPLETED);
        return make_status(CMPI_RC_OK);
    }
    char text[80];
    util_map_flash_status(r, text, sizeof text);
    return refuse(rslt, CMPI_RC_ERR_FAILED, text, RV_FAILED);
}

// A refusal of the request's arguments, made before any answer goes out.
struct refusal {
    CMPIrc rc;
    const char *message;
    uint32_t rv;
};

// Reads and checks the arguments into *args; a refusal when they do not make a request.
std::optional<refusal> read_request(const CMPIArgs *in, fw_update_thread_arg *args,
                                    bool *synchronous)
{
    if (in == nullptr)
        return refusal{CMPI_RC_ERR_INVALID_PARAMETER, "No input parameter", RV_INVALID};

    install_options opts = read_install_options(in);
    if (opts.synchronous && opts.asynchronous)
        return refusal{CMPI_RC_ERR_INVALID_PARAMETER, "Invalid InstallOptions", RV_INVALID};
    *synchronous = opts.synchronous;
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, InstallOptionsl is %s",
           *synchronous ? "synced" : "asynced");

    uint8_t update_operation = 0;
    arg_uint8(in, "Update_Operation", &update_operation);
    if (update_operation > 3)
        return refusal{CMPI_RC_ERR_INVALID_PARAMETER, "Invalid Update_Operation", RV_INVALID};
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, Update_Operation is %d ",
           update_operation);

    uint8_t reboot_option = 1;
    if (arg_uint8(in, "reboot_option", &reboot_option))
        fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, get reboot option  %d",
               reboot_option);
    if (reboot_option > 1)
        return refusal{CMPI_RC_ERR_INVALID_PARAMETER, "Invalid reboot_option", RV_INVALID};
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, reboot_option is %d ", reboot_option);

    const char *uri = nullptr;
    if (!arg_chars(in, "URI", &uri))
        return refusal{CMPI_RC_ERR_INVALID_PARAMETER, "Wrong input parameter for URI", RV_REFUSED};
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, install url is %s", uri);

    std::string path = local_path_of(uri);
    if (!payload_path_acceptable(path))
        return refusal{CMPI_RC_ERR_INVALID_PARAMETER, "Invalid URI", RV_INVALID};

    memset(args, 0, sizeof *args);
    snprintf(args->path, sizeof args->path, "%s", path.c_str());
    args->update_operation = update_operation;
    args->reboot_option = reboot_option;
    args->jobid = 0;
    return std::nullopt;
}

} // namespace

CMPIStatus invoke_install_from_uri(const CMPIResult *rslt, const CMPIObjectPath *ref,
                                   const CMPIArgs *in, CMPIArgs *out)
{
    // The check and the taking of the one job slot are one step, so of two requests
    // arriving together exactly one proceeds.
    job_slot slot = job_slot::take();
    if (!slot)
        return refuse(rslt, CMPI_RC_ERR_FAILED, "An installation process is running", RV_REFUSED);

    fw_update_thread_arg args;
    bool synchronous = false;
    if (std::optional<refusal> r = read_request(in, &args, &synchronous)) {
        slot.give_back();
        return refuse(rslt, r->rc, r->message, r->rv);
    }
    return synchronous ? run_synchronously(rslt, &args, std::move(slot))
                       : run_as_job(rslt, ref, out, args, std::move(slot));
}
