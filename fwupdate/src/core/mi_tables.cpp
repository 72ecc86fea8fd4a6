// The provider's face towards the broker: the three MI records, their factories, the
// instance operations the provider refuses, and the clean-up operations.
#include "cim/cmpi_glue.h"
#include "method_dispatch.h"
#include "provider_init.h"
#include "jobs/job_slot.h"
#include "cim/broker.h"
#include "model/model_ops.h"

namespace {

// The common answer of the instance operations that would change or query instances; nothing is
// put into the result.
CMPIStatus refused()
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED, "NOT_SUPPORTED");
}

// Asks the broker to keep the library loaded while the run count is positive, but only when
// terminate is false. On termination the answer is OK even with a run in progress, since the
// broker is going down anyway.
CMPIStatus FirmwareUpdateCleanup(CMPIInstanceMI *, const CMPIContext *,
                                 CMPIBoolean terminate) noexcept
{
    // While a job runs the library must stay: its thread runs our code.
    if (!terminate && fup_thread_num.load() > 0)
        return make_status(CMPI_RC_DO_NOT_UNLOAD);
    return make_status(CMPI_RC_OK);
}

CMPIStatus FirmwareUpdateCreateInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                        const CMPIObjectPath *, const CMPIInstance *) noexcept
{
    return refused();
}

CMPIStatus FirmwareUpdateModifyInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                        const CMPIObjectPath *, const CMPIInstance *,
                                        const char **) noexcept
{
    return refused();
}

CMPIStatus FirmwareUpdateDeleteInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                        const CMPIObjectPath *) noexcept
{
    return refused();
}

CMPIStatus FirmwareUpdateExecQuery(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                   const CMPIObjectPath *, const char *, const char *) noexcept
{
    return refused();
}

// The MI record is static, so there is nothing to free. The test for a running job is made in the
// instance MI's clean-up, not here.
CMPIStatus FirmwareUpdateMethodCleanup(CMPIMethodMI *, const CMPIContext *, CMPIBoolean) noexcept
{
    return make_status(CMPI_RC_OK);
}

CMPIStatus FirmwareUpdateAssociationCleanup(CMPIAssociationMI *, const CMPIContext *,
                                            CMPIBoolean) noexcept
{
    return make_status(CMPI_RC_OK);
}

// Filled by position, so the order must follow the CMPI declaration. The compiler does not catch
// every swap: EnumInstanceNames and DeleteInstance have the same signature, and so do
// EnumInstances and GetInstance.
CMPIInstanceMIFT instance_ft = {
    CMPICurrentVersion,
    CMPICurrentVersion,
    "instanceFirmwareUpdate",
    FirmwareUpdateCleanup,
    FirmwareUpdateEnumInstanceNames,
    FirmwareUpdateEnumInstances,
    FirmwareUpdateGetInstance,
    FirmwareUpdateCreateInstance,
    FirmwareUpdateModifyInstance,
    FirmwareUpdateDeleteInstance,
    FirmwareUpdateExecQuery,
};

// Also positional: the two versions and the name come first, then clean-up, then the one entry
// through which all extrinsic methods arrive.
CMPIMethodMIFT method_ft = {
    CMPICurrentVersion,          CMPICurrentVersion,         "methodFirmwareUpdate",
    FirmwareUpdateMethodCleanup, FirmwareUpdateInvokeMethod,
};

// The associator and reference operations differ in their number of filter strings, so a swap
// among these four does not compile.
CMPIAssociationMIFT association_ft = {
    CMPICurrentVersion,          CMPICurrentVersion,
    "associationFirmwareUpdate", FirmwareUpdateAssociationCleanup,
    FirmwareUpdateAssociators,   FirmwareUpdateAssociatorNames,
    FirmwareUpdateReferences,    FirmwareUpdateReferenceNames,
};

// The null handle means no state hangs on an MI. The records have static storage, so each factory
// hands out the same address every time and the pointer stays valid while the library is loaded.
CMPIInstanceMI instance_mi = {nullptr, &instance_ft};
CMPIMethodMI method_mi = {nullptr, &method_ft};
CMPIAssociationMI association_mi = {nullptr, &association_ft};

} // namespace

// The broker looks the factory up by its symbol name, so the name and the C linkage must stay as
// they are. The status argument is left unwritten, and a start-up problem is not reported through
// it.
CMPI_EXTERN_C CMPIInstanceMI *
FirmwareUpdate_Create_InstanceMI(const CMPIBroker *brkr, const CMPIContext *, CMPIStatus *) noexcept
{
    // Stored before the start-up work, so code run from there already finds the broker set.
    _broker = brkr;
    FirmwareUpdateInit();
    return &instance_mi;
}

// Repeats the whole start-up, as each factory does, because none of them relies on another having
// been called first. With all three MIs loaded, FirmwareUpdateInit therefore runs at least three
// times and must bear being repeated.
CMPI_EXTERN_C CMPIMethodMI *
FirmwareUpdate_Create_MethodMI(const CMPIBroker *brkr, const CMPIContext *, CMPIStatus *) noexcept
{
    _broker = brkr;
    FirmwareUpdateInit();
    return &method_mi;
}

// Sets the same shared broker pointer as the other two factories; the last call's value stands.
CMPI_EXTERN_C CMPIAssociationMI *FirmwareUpdate_Create_AssociationMI(const CMPIBroker *brkr,
                                                                     const CMPIContext *,
                                                                     CMPIStatus *) noexcept
{
    _broker = brkr;
    FirmwareUpdateInit();
    return &association_mi;
}
