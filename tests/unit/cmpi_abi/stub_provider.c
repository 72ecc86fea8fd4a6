/* Instance, property and indication MIs made entirely by the stub
 * macros; the instance factory's hook marks the provider initialised.
 * Built into the same modules as sample_provider.c (STUB_PN names it). */
#include "cmpimacs.h"

#ifndef STUB_PN
/* The C++ build defines STUB_PN as StubCxx before it includes this source, so the guard leaves
   that name alone and a plain C compile falls back to StubC. The MI macros paste the name into the
   names of their factory functions, which keeps the symbols of the two builds apart. */
#define STUB_PN StubC
#endif

/* Set by the factory functions that the macros generate, each of which stores the broker it is
   given. stub_refuse needs it to build its message string, so a factory must have run before an
   operation is called. Being static, it is separate in the C and the C++ build. */
static const CMPIBroker *stub_broker;
/* Stays 0 until the instance factory runs its hook. The property and indication factories pass
   CMNoHook and so leave it unchanged. */
static int stub_initialised;

static CMPIStatus stub_refuse(void)
{
    /* The macro declares a status, has the broker make a string from the text, and returns from
       the enclosing function, so nothing placed after it would run. */
    CMReturnWithChars(stub_broker, CMPI_RC_ERR_NOT_SUPPORTED, "stub");
}

/* cleanup tells whether the factory hook ran. */
static CMPIStatus StubCleanup(CMPIInstanceMI *mi, const CMPIContext *ctx, CMPIBoolean terminating)
{
    /* With the hook run the flag is 1 and the status is OK; if cleanup is reached without it, the
       flag is still 0 and the caller gets FAILED. */
    CMReturn(stub_initialised ? CMPI_RC_OK : CMPI_RC_ERR_FAILED);
}
/* The macro finds its handlers by name, joining the prefix Stub to fixed endings such as
   EnumInstanceNames. Renaming a handler, or changing its parameter types, therefore breaks the
   build at the macro and not here. */
static CMPIStatus StubEnumInstanceNames(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                        const CMPIResult *rslt, const CMPIObjectPath *op)
{
    return stub_refuse();
}
/* Nothing is put into rslt, so the refusal reaches the caller through the returned status alone. */
static CMPIStatus StubEnumInstances(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                    const CMPIResult *rslt, const CMPIObjectPath *op,
                                    const char **properties)
{
    return stub_refuse();
}
static CMPIStatus StubGetInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                  const CMPIResult *rslt, const CMPIObjectPath *op,
                                  const char **properties)
{
    return stub_refuse();
}
static CMPIStatus StubCreateInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *op,
                                     const CMPIInstance *inst)
{
    return stub_refuse();
}
static CMPIStatus StubModifyInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *op,
                                     const CMPIInstance *inst, const char **properties)
{
    return stub_refuse();
}
static CMPIStatus StubDeleteInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *op)
{
    return stub_refuse();
}
static CMPIStatus StubExecQuery(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                                const CMPIObjectPath *op, const char *query, const char *lang)
{
    return stub_refuse();
}

/* Expands to the static function table and the factory, so it has to come after the handlers it
   names. The last argument is pasted into the factory body as a statement, and no semicolon
   follows because the expansion ends with a function definition. */
CMInstanceMIStub(Stub, STUB_PN, stub_broker, stub_initialised = 1)

    static CMPIStatus
    StubPropertyCleanup(CMPIPropertyMI *mi, const CMPIContext *ctx, CMPIBoolean terminating)
{
    CMReturn(CMPI_RC_OK);
}
static CMPIStatus StubSetProperty(CMPIPropertyMI *mi, const CMPIContext *ctx,
                                  const CMPIResult *rslt, const CMPIObjectPath *op,
                                  const char *name, const CMPIData data)
{
    return stub_refuse();
}
static CMPIStatus StubGetProperty(CMPIPropertyMI *mi, const CMPIContext *ctx,
                                  const CMPIResult *rslt, const CMPIObjectPath *op,
                                  const char *name)
{
    return stub_refuse();
}
/* Here op is not const, unlike in the two handlers above, since the signature has to match the
   table slot it fills; C++ rejects a mismatched function pointer. */
static CMPIStatus StubSetPropertyWithOrigin(CMPIPropertyMI *mi, const CMPIContext *ctx,
                                            const CMPIResult *rslt, CMPIObjectPath *op,
                                            const char *name, const CMPIData data,
                                            const char *origin)
{
    return stub_refuse();
}

CMPropertyMIStub(Stub, STUB_PN, stub_broker, CMNoHook)

    static CMPIStatus
    StubIndicationCleanup(CMPIIndicationMI *mi, const CMPIContext *ctx, CMPIBoolean terminating)
{
    /* No hook is run for this MI, so there is no state to report and the status is OK
       unconditionally. */
    CMReturn(CMPI_RC_OK);
}
static CMPIStatus StubAuthorizeFilter(CMPIIndicationMI *mi, const CMPIContext *ctx,
                                      const CMPISelectExp *filter, const char *className,
                                      const CMPIObjectPath *op, const char *owner)
{
    return stub_refuse();
}
static CMPIStatus StubMustPoll(CMPIIndicationMI *mi, const CMPIContext *ctx,
                               const CMPISelectExp *filter, const char *className,
                               const CMPIObjectPath *classPath)
{
    return stub_refuse();
}
static CMPIStatus StubActivateFilter(CMPIIndicationMI *mi, const CMPIContext *ctx,
                                     const CMPISelectExp *filter, const char *className,
                                     const CMPIObjectPath *classPath, CMPIBoolean firstActivation)
{
    return stub_refuse();
}
static CMPIStatus StubDeActivateFilter(CMPIIndicationMI *mi, const CMPIContext *ctx,
                                       const CMPISelectExp *filter, const char *className,
                                       const CMPIObjectPath *classPath, CMPIBoolean lastActivation)
{
    return stub_refuse();
}
static CMPIStatus StubEnableIndications(CMPIIndicationMI *mi, const CMPIContext *ctx)
{
    return stub_refuse();
}
static CMPIStatus StubDisableIndications(CMPIIndicationMI *mi, const CMPIContext *ctx)
{
    return stub_refuse();
}

/* All three factories assign the same stub_broker, so the broker passed to the latest factory call
   is the one used for messages. */
CMIndicationMIStub(Stub, STUB_PN, stub_broker, CMNoHook)
