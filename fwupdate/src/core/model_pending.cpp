// The profile's instances and associations are not served by this build: every such request
// is answered as not supported, with nothing returned, so no client mistakes an empty answer
// for the model. The object model replaces this file when it provides these operations.
#include "cim/cmpi_glue.h"
#include "model_ops.h"

namespace {

CMPIStatus not_served()
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED, "NOT_SUPPORTED");
}

} // namespace

CMPIStatus FirmwareUpdateEnumInstanceNames(CMPIInstanceMI *, const CMPIContext *,
                                           const CMPIResult *, const CMPIObjectPath *) noexcept
{
    return not_served();
}

CMPIStatus FirmwareUpdateEnumInstances(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                       const CMPIObjectPath *, const char **) noexcept
{
    return not_served();
}

CMPIStatus FirmwareUpdateGetInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                     const CMPIObjectPath *, const char **) noexcept
{
    return not_served();
}

CMPIStatus FirmwareUpdateAssociators(CMPIAssociationMI *, const CMPIContext *, const CMPIResult *,
                                     const CMPIObjectPath *, const char *, const char *,
                                     const char *, const char *, const char **) noexcept
{
    return not_served();
}

CMPIStatus FirmwareUpdateAssociatorNames(CMPIAssociationMI *, const CMPIContext *,
                                         const CMPIResult *, const CMPIObjectPath *, const char *,
                                         const char *, const char *, const char *) noexcept
{
    return not_served();
}

CMPIStatus FirmwareUpdateReferences(CMPIAssociationMI *, const CMPIContext *, const CMPIResult *,
                                    const CMPIObjectPath *, const char *, const char *,
                                    const char **) noexcept
{
    return not_served();
}

CMPIStatus FirmwareUpdateReferenceNames(CMPIAssociationMI *, const CMPIContext *,
                                        const CMPIResult *, const CMPIObjectPath *, const char *,
                                        const char *) noexcept
{
    return not_served();
}
