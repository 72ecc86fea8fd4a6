// Instance provider of "ZYL_ConcreteJob": every registered job as one instance, its state
// read through the job's own status function at each request.
#include <cstring>
#include <string>
#include <vector>

#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "job_registry.h"
#include "job_standard.h"
#include "job_version_reader.h"

namespace {

constexpr const char JOB_CLASS[] = "ZYL_ConcreteJob";

// The factory stores it before any handler can run. status_of copes with null, but job_path and
// job_instance use it unchecked, so they must not be called earlier.
const CMPIBroker *job_broker = nullptr;

// Without a text or a broker, msg stays null and the code alone tells the outcome.
CMPIStatus status_of(CMPIrc rc, const char *message = nullptr)
{
    CMPIStatus st = {rc, nullptr};
    if (message != nullptr && job_broker != nullptr)
        st.msg = job_broker->eft->newString(job_broker, message, nullptr);
    return st;
}

// The characters still belong to the broker's string, so namespace_of and requested_id copy them
// into a std::string at once.
const char *chars_of(CMPIString *s)
{
    if (s == nullptr)
        return nullptr;
    return s->ft->getCharPtr(s, nullptr);
}

std::string namespace_of(const CMPIObjectPath *ref)
{
    const char *ns = chars_of(ref->ft->getNameSpace(ref, nullptr));
    return ns != nullptr ? ns : "";
}

// On null the callers hand rc, filled in by the broker, back as their own status.
CMPIObjectPath *job_path(const std::string &ns, const std::string &id, CMPIStatus *rc)
{
    CMPIObjectPath *op = job_broker->eft->newObjectPath(job_broker, ns.c_str(), JOB_CLASS, rc);
    if (op == nullptr)
        return nullptr;
    // For CMPI_chars the value argument is the character pointer itself, cast, not the address of
    // a CMPIValue holding it.
    op->ft->addKey(op, "InstanceID", reinterpret_cast<const CMPIValue *>(id.c_str()), CMPI_chars);
    return op;
}

void set_string(CMPIInstance *inst, const char *name, const std::string &value)
{
    inst->ft->setProperty(inst, name, reinterpret_cast<const CMPIValue *>(value.c_str()),
                          CMPI_chars);
}

// Unlike CMPI_chars, a number is passed through a real CMPIValue with the matching member set. The
// cast keeps the low 16 bits, which leaves a percent of at most 100 unchanged.
void set_uint16(CMPIInstance *inst, const char *name, unsigned value)
{
    CMPIValue v;
    v.uint16 = static_cast<CMPIUint16>(value);
    inst->ft->setProperty(inst, name, &v, CMPI_uint16);
}

void set_datetime(CMPIInstance *inst, const char *name, const std::string &cim_text)
{
    CMPIValue v;
    v.dateTime = job_broker->eft->newDateTimeFromChars(job_broker, cim_text.c_str(), nullptr);
    if (v.dateTime != nullptr)
        inst->ft->setProperty(inst, name, &v, CMPI_dateTime);
}

void set_uint16_array(CMPIInstance *inst, const char *name, const std::vector<uint16_t> &values)
{
    CMPIArray *a = job_broker->eft->newArray(job_broker, static_cast<CMPICount>(values.size()),
                                             CMPI_uint16, nullptr);
    if (a == nullptr)
        return;
    for (size_t i = 0; i < values.size(); ++i) {
        CMPIValue v;
        v.uint16 = values[i];
        a->ft->setElementAt(a, static_cast<CMPICount>(i), &v, CMPI_uint16);
    }
    CMPIValue v;
    v.array = a;
    inst->ft->setProperty(inst, name, &v, CMPI_uint16A);
}

// What CIM_ConcreteJob defines beside the state: times, OperationalStatus and the error.
void set_standard_properties(CMPIInstance *inst, const concretejob::job_view &job)
{
    const auto p = concretejob::standard_job_properties(job.state, job.status_text, job.times,
                                                        std::chrono::system_clock::now());
    set_datetime(inst, "TimeSubmitted", p.time_submitted);
    if (p.start_time)
        set_datetime(inst, "StartTime", *p.start_time);
    if (p.elapsed_time)
        set_datetime(inst, "ElapsedTime", *p.elapsed_time);
    set_datetime(inst, "TimeOfLastStateChange", p.time_of_last_state_change);
    set_uint16_array(inst, "OperationalStatus", p.operational_status);
    if (p.error_code)
        set_uint16(inst, "ErrorCode", *p.error_code);
    if (p.error_description)
        set_string(inst, "ErrorDescription", *p.error_description);
}

// properties: the request's property list (null for all); the key stays whatever it names.
CMPIInstance *job_instance(const std::string &ns, const concretejob::job_view &job,
                           const char **properties, CMPIStatus *rc)
{
    CMPIObjectPath *op = job_path(ns, job.instance_id, rc);
    if (op == nullptr)
        return nullptr;
    CMPIInstance *inst = job_broker->eft->newInstance(job_broker, op, rc);
    if (inst == nullptr)
        return nullptr;
    // The broker applies no property list to what a provider returns.
    static const char *keys[] = {"InstanceID", nullptr};
    if (properties != nullptr)
        inst->ft->setPropertyFilter(inst, properties, keys);
    set_string(inst, "InstanceID", job.instance_id);
    set_string(inst, "Name", job.job_type);
    set_uint16(inst, "JobState", static_cast<unsigned>(job.state));
    set_string(inst, "JobStatus", job.status_text);
    set_uint16(inst, "PercentComplete", job.percent);
    set_standard_properties(inst, job);
    // An update's firmware version before and after it, as its provider last wrote them.
    if (job.job_type == "FirmwareUpdate")
        if (auto version = concretejob::read_job_version(job.instance_id))
            set_string(inst, "Description", *version);
    return inst;
}

// The InstanceID key of a request's object path, or empty.
std::string requested_id(const CMPIObjectPath *op)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIData d = op->ft->getKey(op, "InstanceID", &rc);
    // The type is tested before d.value.string is read, because the union holds a string pointer
    // only for CMPI_string. Registered ids all start with "ZYL:", so the empty result matches no
    // job and the request ends as not found.
    if (rc.rc != CMPI_RC_OK || (d.state & CMPI_nullValue) != 0 || d.type != CMPI_string)
        return {};
    const char *s = chars_of(d.value.string);
    return s != nullptr ? s : "";
}

CMPIStatus job_cleanup(CMPIInstanceMI *, const CMPIContext *, CMPIBoolean terminating)
{
    // The jobs live in this library's memory: unloading it would lose them.
    if (!terminating && !concretejob::job_ids().empty())
        return status_of(CMPI_RC_DO_NOT_UNLOAD);
    // A broker that is ending loses them with the process. One that keeps the library mapped
    // after this (its workers may still run our code) must not find them again when it loads
    // the provider anew.
    if (terminating)
        concretejob::forget_jobs();
    return status_of(CMPI_RC_OK);
}

// Works from the registry alone and calls no job's library, so a listed job may be gone by the
// time its path is used.
CMPIStatus job_enum_names(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                          const CMPIObjectPath *ref)
{
    std::string ns = namespace_of(ref);
    for (const std::string &id : concretejob::job_ids()) {
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        CMPIObjectPath *op = job_path(ns, id, &rc);
        if (op == nullptr)
            return rc;
        rslt->ft->returnObjectPath(rslt, op);
    }
    rslt->ft->returnDone(rslt);
    return status_of(CMPI_RC_OK);
}

CMPIStatus job_enum(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                    const CMPIObjectPath *ref, const char **properties)
{
    std::string ns = namespace_of(ref);
    for (const std::string &id : concretejob::job_ids()) {
        auto job = concretejob::refresh_job(id);
        if (!job)
            continue; // dropped meanwhile
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        CMPIInstance *inst = job_instance(ns, *job, properties, &rc);
        if (inst == nullptr)
            return rc;
        rslt->ft->returnInstance(rslt, inst);
    }
    rslt->ft->returnDone(rslt);
    return status_of(CMPI_RC_OK);
}

CMPIStatus job_get(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                   const CMPIObjectPath *op, const char **properties)
{
    auto job = concretejob::refresh_job(requested_id(op));
    if (!job)
        return status_of(CMPI_RC_ERR_NOT_FOUND, "No such job");
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIInstance *inst = job_instance(namespace_of(op), *job, properties, &rc);
    if (inst == nullptr)
        return rc;
    rslt->ft->returnInstance(rslt, inst);
    rslt->ft->returnDone(rslt);
    return status_of(CMPI_RC_OK);
}

// Only JOB_RUNNING blocks a delete, so a job still in JOB_NEW can go too. The clean-up function's
// own result does not reach the client.
CMPIStatus job_delete(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                      const CMPIObjectPath *op)
{
    switch (concretejob::remove_job(requested_id(op))) {
    case concretejob::remove_result::unknown:
        return status_of(CMPI_RC_ERR_NOT_FOUND, "No such job");
    case concretejob::remove_result::running:
        return status_of(CMPI_RC_ERR_FAILED, "The job is still running");
    case concretejob::remove_result::removed: break;
    }
    rslt->ft->returnDone(rslt);
    return status_of(CMPI_RC_OK);
}

// Jobs enter the registry through create_job_instance, not through a client's request.
CMPIStatus job_create(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                      const CMPIObjectPath *, const CMPIInstance *)
{
    return status_of(CMPI_RC_ERR_NOT_SUPPORTED, "NOT_SUPPORTED");
}

CMPIStatus job_modify(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                      const CMPIObjectPath *, const CMPIInstance *, const char **)
{
    return status_of(CMPI_RC_ERR_NOT_SUPPORTED, "NOT_SUPPORTED");
}

CMPIStatus job_query(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                     const CMPIObjectPath *, const char *, const char *)
{
    return status_of(CMPI_RC_ERR_NOT_SUPPORTED, "NOT_SUPPORTED");
}

// The entries are matched by position. job_enum_names and job_delete have the same signature, as
// do job_enum and job_get, so swapping either pair would still compile and send requests to the
// wrong handler.
CMPIInstanceMIFT job_instance_ft = {
    CMPICurrentVersion,
    CMPICurrentVersion,
    "instanceConcreteJob",
    job_cleanup,
    job_enum_names,
    job_enum,
    job_get,
    job_create,
    job_modify,
    job_delete,
    job_query,
};

// The handle is null because the handlers ignore their first argument and keep their state in the
// registry.
CMPIInstanceMI job_instance_mi = {nullptr, &job_instance_ft};

} // namespace

// The broker finds this entry point by its name, so the name must stay in step with the provider's
// registration. A repeated call replaces the broker handle and returns the same static object.
CMPI_EXTERN_C CMPIInstanceMI *
ConcreteJob_Create_InstanceMI(const CMPIBroker *brkr, const CMPIContext *, CMPIStatus *) noexcept
{
    job_broker = brkr;
    return &job_instance_mi;
}
