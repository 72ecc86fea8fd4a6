// The instance operations of the profile's classes: each class has one instance, built anew
// for every request. When the builder fails nothing is returned, the result is not ended and
// the builder's status is the answer.
#include "cim/broker.h"
#include "cim/cmpi_glue.h"
#include "debug_log.h"
#include "model/model_ops.h"
#include "model/profile_builders.h"
#include "model_support.h"
#include "software_identity.h"

namespace {

constexpr const char MSG_NO_INSTANCE[] = "Instance not found.";

// Both instance operations end here, since the class name in ref alone picks what make_inst
// builds. The exit text is logged only when an instance was returned, so an enter line without its
// exit line in the debug log marks a failed request.
CMPIStatus one_instance(const CMPIContext *ctx, const CMPIResult *rslt, const CMPIObjectPath *ref,
                        const char **properties, const char *exit_text)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIInstance *inst = make_inst(_broker, ctx, ref, properties, &rc);
    if (inst != nullptr) {
        // The instance has to be handed over before returnDone, which ends the result. On failure
        // neither is called and rc, filled in by make_inst, carries the reason.
        rslt->ft->returnInstance(rslt, inst);
        rslt->ft->returnDone(rslt);
        fw_log_text(FW_DEBUG, exit_text);
    }
    return rc;
}

} // namespace

CMPIStatus FirmwareUpdateEnumInstanceNames(CMPIInstanceMI *, const CMPIContext *ctx,
                                           const CMPIResult *rslt,
                                           const CMPIObjectPath *ref) noexcept
{
    try {
        fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateEnumInstanceNames enter.");
        if (is_identity_class(path_class(ref)))
            return identity_enumerate(ctx, rslt, ref, nullptr, true);
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        CMPIObjectPath *op = make_obj_path(_broker, ctx, ref, &rc);
        if (op != nullptr) {
            rslt->ft->returnObjectPath(rslt, op);
            rslt->ft->returnDone(rslt);
            fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateEnumInstanceNames exit.");
        }
        return rc;
    } catch (...) {
        return make_status(CMPI_RC_ERR_FAILED);
    }
}

CMPIStatus FirmwareUpdateEnumInstances(CMPIInstanceMI *, const CMPIContext *ctx,
                                       const CMPIResult *rslt, const CMPIObjectPath *ref,
                                       const char **properties) noexcept
{
    try {
        fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateEnumInstances enter.");
        if (is_identity_class(path_class(ref)))
            return identity_enumerate(ctx, rslt, ref, properties, false);
        return one_instance(ctx, rslt, ref, properties,
                            "Fwupdate :  FirmwareUpdateEnumInstances exit.");
    } catch (...) {
        return make_status(CMPI_RC_ERR_FAILED);
    }
}

CMPIStatus FirmwareUpdateGetInstance(CMPIInstanceMI *, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *cop,
                                     const char **properties) noexcept
{
    try {
        fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateGetInstance enter.");
        if (is_identity_class(path_class(cop)))
            return identity_get(ctx, rslt, cop, properties);
        // Each class has one instance: keys other than its own name nothing.
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        const CMPIObjectPath *own = make_obj_path(_broker, ctx, cop, &rc);
        if (own == nullptr)
            return rc;
        if (!names_instance(cop, own))
            return make_status(CMPI_RC_ERR_NOT_FOUND, MSG_NO_INSTANCE);
        return one_instance(ctx, rslt, cop, properties,
                            "Fwupdate :  FirmwareUpdateGetInstance exit.");
    } catch (...) {
        return make_status(CMPI_RC_ERR_FAILED);
    }
}
