// InstallFromURI: validates the request, then runs the installation as a job (registered
// with the job provider, status file, detached thread) or synchronously.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>

#include "core/cmpi_glue.h"
#include "core/flash_status_text.h"
#include "core/job_engine.h"
#include "core/job_registration.h"
#include "core/method_dispatch.h"
#include "core/provider_state.h"
#include "core/status_store.h"
#include "debug_log.h"
#include "host_paths.h"

namespace {

constexpr uint32_t RV_COMPLETED = 0;
constexpr uint32_t RV_REFUSED = 1;
constexpr uint32_t RV_FAILED = 4;
constexpr uint32_t RV_INVALID = 5;
constexpr uint32_t RV_JOB_STARTED = 4096;

// The image push record holds the payload path in 100 bytes: longer paths cannot be served.
constexpr size_t MAX_PAYLOAD_PATH = 99;

CMPIStatus refuse(const CMPIResult *rslt, CMPIrc rc, const char *message, uint32_t rv)
{
    CMPIStatus st = make_status(rc, message);
    return_uint32(rslt, rv);
    return st;
}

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

bool payload_exists(const std::string &path)
{
    struct stat st;
    return lstat(fw::host_path(path).c_str(), &st) == 0;
}

// Thread entry of an asynchronous installation; owns its record and the job slot.
void *start_fw_update(void *arg)
{
    auto *rec = static_cast<fw_update_thread_arg *>(arg);
    fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, fwupdate thread start");
    auto run = current_job_engine().execute_update;
    if (run != nullptr)
        run(rec, 1);
    free(rec);
    release_job_slot();
    return nullptr;
}

CMPIStatus run_as_job(const CMPIResult *rslt, const CMPIObjectPath *ref, CMPIArgs *out,
                      fw_update_thread_arg *args)
{
    char instance_id[CONCRETEJOB_INSTANCEID_SIZE];
    int job = 0;
    if (!register_job(job_kind::installation, instance_id, &job)) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create job instance", RV_REFUSED);
    }
    args->jobid = job;
    util_write_update_status(job, STATUS_INITIALIZATION);

    // The thread gets a copy of its own: this record ends with the call.
    auto *copy = static_cast<fw_update_thread_arg *>(malloc(sizeof *args));
    int err = ENOMEM;
    pthread_t tid;
    if (copy != nullptr) {
        *copy = *args;
        err = current_job_engine().execute_update == nullptr
                  ? ENOSYS
                  : pthread_create(&tid, nullptr, start_fw_update, copy);
    }
    if (err != 0) {
        free(copy);
        util_write_update_status(job, STATUS_THREAD_FAILED);
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create software installation thread.",
                      RV_REFUSED);
    }
    pthread_detach(tid);

    CMPIStatus st = make_status(CMPI_RC_OK);
    CMPIObjectPath *job_path = job_reference(ref, instance_id);
    if (job_path != nullptr && out != nullptr) {
        CMPIValue v;
        v.ref = job_path;
        out->ft->addArg(out, "Job", &v, CMPI_ref);
    }
    return_uint32(rslt, RV_JOB_STARTED);
    return st;
}

CMPIStatus run_synchronously(const CMPIResult *rslt, fw_update_thread_arg *args)
{
    auto run = current_job_engine().execute_update;
    int r = run != nullptr ? run(args, 0) : -1;
    release_job_slot();
    if (r == 0) {
        return_uint32(rslt, RV_COMPLETED);
        return make_status(CMPI_RC_OK);
    }
    char text[80];
    util_map_flash_status(r, text, sizeof text);
    return refuse(rslt, CMPI_RC_ERR_FAILED, text, RV_FAILED);
}

} // namespace

CMPIStatus invoke_install_from_uri(const CMPIResult *rslt, const CMPIObjectPath *ref,
                                   const CMPIArgs *in, CMPIArgs *out)
{
    // The check and the taking of the one job slot are one step, so of two requests
    // arriving together exactly one proceeds. Every refusal below gives the slot back.
    if (!take_job_slot())
        return refuse(rslt, CMPI_RC_ERR_FAILED, "An installation process is running", RV_REFUSED);
    if (in == nullptr) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "No input parameter", RV_INVALID);
    }

    install_options opts = read_install_options(in);
    if (opts.synchronous && opts.asynchronous) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid InstallOptions", RV_INVALID);
    }
    const bool synchronous = opts.synchronous;
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, InstallOptionsl is %s",
           synchronous ? "synced" : "asynced");

    uint8_t update_operation = 0;
    arg_uint8(in, "Update_Operation", &update_operation);
    if (update_operation > 3) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid Update_Operation", RV_INVALID);
    }
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, Update_Operation is %d ",
           update_operation);

    uint8_t reboot_option = 1;
    if (arg_uint8(in, "reboot_option", &reboot_option))
        fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, get reboot option  %d",
               reboot_option);
    if (reboot_option > 1) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid reboot_option", RV_INVALID);
    }
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, reboot_option is %d ", reboot_option);

    const char *uri = nullptr;
    if (!arg_chars(in, "URI", &uri)) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "Wrong input parameter for URI",
                      RV_REFUSED);
    }
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, install url is %s", uri);

    std::string path = local_path_of(uri);
    if (path.size() > MAX_PAYLOAD_PATH || !payload_exists(path)) {
        release_job_slot();
        return refuse(rslt, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid URI", RV_INVALID);
    }

    fw_update_thread_arg args;
    memset(&args, 0, sizeof args);
    snprintf(args.path, sizeof args.path, "%s", path.c_str());
    args.update_operation = update_operation;
    args.reboot_option = reboot_option;
    args.jobid = 0;

    return synchronous ? run_synchronously(rslt, &args) : run_as_job(rslt, ref, out, &args);
}
