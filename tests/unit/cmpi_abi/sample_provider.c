/* A tiny provider in the usual style: a hand-written instance MI table
 * and factory, and method / association MIs made by the stub macros.
 * Built once as C and once as C++ (SAMPLE_PN names the provider); both
 * builds are loaded and driven by cmpi_macros_test. */
#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"

#ifndef SAMPLE_PN
/* Default for a build that does not name the provider. The value ends up in symbol names, so it
   must be a valid identifier piece. */
#define SAMPLE_PN SampleC
#endif
/* Operands of ## are not macro-expanded, so the outer macro expands them first.
   SAMPLE_CAT(SAMPLE_PN, _Create_InstanceMI) gives SampleC_Create_InstanceMI; using the inner one
   directly would give SAMPLE_PN_Create_InstanceMI. */
#define SAMPLE_CAT_(a, b) a##b
#define SAMPLE_CAT(a, b)  SAMPLE_CAT_(a, b)
/* The same two steps for #: without the outer macro the text would be "SAMPLE_PN" instead of
   "SampleC". */
#define SAMPLE_STR_(a)    #a
#define SAMPLE_STR(a)     SAMPLE_STR_(a)

/* Needed by every status message and by the path calls, so a factory has to run before a slot is
   called. It is shared by the three MIs in this library. */
static const CMPIBroker *_broker;
static const char *const sample_class = "Sample_Element";

/* Asks to stay loaded while the broker is running and agrees to go once it is terminating. */
static CMPIStatus SampleCleanup(CMPIInstanceMI *mi, const CMPIContext *ctx, CMPIBoolean terminating)
{
    CMReturn(terminating ? CMPI_RC_OK : CMPI_RC_DO_NOT_UNLOAD);
}

static CMPIStatus SampleEnumInstanceNames(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                          const CMPIResult *rslt, const CMPIObjectPath *ref)
{
    CMPIStatus st = {CMPI_RC_OK, NULL};
    CMPIObjectPath *op;
    /* Lives on this stack frame and is passed by address, so the broker must copy it during
       CMAddKey. */
    CMPIUint16 number = 7;

    /* A request for some other class is not an error: the result is closed empty and the status is
       OK. */
    if (!CMClassPathIsA(_broker, ref, sample_class, &st)) {
        CMReturnDone(rslt);
        CMReturn(CMPI_RC_OK);
    }
    /* The new path takes its namespace from the request, so the name is valid where the caller
       asked. */
    op = CMNewObjectPath(_broker, CMGetCharPtr(CMGetNameSpace(ref, NULL)), sample_class, &st);
    if (CMIsNullObject(op))
        CMReturnWithChars(_broker, CMPI_RC_ERR_FAILED, "no object path");
    /* CMPI_chars takes the character pointer itself, while the scalar key on the next line takes
       the address of its value. */
    CMAddKey(op, "InstanceID", "sample-1", CMPI_chars);
    CMAddKey(op, "Number", &number, CMPI_uint16);
    /* The keys must be in place before the path is handed over, and the done call comes last
       because it closes the result. */
    CMReturnObjectPath(rslt, op);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* One place for the refusal. The message is a new broker string on each call, so no string is
   shared between callers. */
static CMPIStatus SampleNotSupported(void)
{
    CMReturnWithChars(_broker, CMPI_RC_ERR_NOT_SUPPORTED, "not supported");
}

static CMPIStatus SampleEnumInstances(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                      const CMPIResult *rslt, const CMPIObjectPath *ref,
                                      const char **properties)
{
    return SampleNotSupported();
}

static CMPIStatus SampleGetInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                    const CMPIResult *rslt, const CMPIObjectPath *ref,
                                    const char **properties)
{
    CMPIStatus st = {CMPI_RC_OK, NULL};
    CMPIData id = CMGetKey(ref, "InstanceID", &st);
    /* The status catches an absent key, the other two tests a key that exists but is null or not
       text. A text key arrives as CMPI_string even if it was added as CMPI_chars. */
    if (st.rc != CMPI_RC_OK || CMIsNullValue(id) || id.type != CMPI_string)
        CMReturnWithChars(_broker, CMPI_RC_ERR_NOT_FOUND, "no such instance");
    /* Reached only with a usable key; the status then carries a code and no message. */
    CMReturn(CMPI_RC_ERR_FAILED);
}

static CMPIStatus SampleCreateInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                       const CMPIResult *rslt, const CMPIObjectPath *ref,
                                       const CMPIInstance *inst)
{
    return SampleNotSupported();
}

static CMPIStatus SampleModifyInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                       const CMPIResult *rslt, const CMPIObjectPath *ref,
                                       const CMPIInstance *inst, const char **properties)
{
    return SampleNotSupported();
}

static CMPIStatus SampleDeleteInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                       const CMPIResult *rslt, const CMPIObjectPath *ref)
{
    return SampleNotSupported();
}

static CMPIStatus SampleExecQuery(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                  const CMPIResult *rslt, const CMPIObjectPath *ref,
                                  const char *query, const char *lang)
{
    return SampleNotSupported();
}

/* Filled by position, so the order must match the slots of CMPIInstanceMIFT. The adjacent literals
   join into one name, such as "instanceSampleC". */
static CMPIInstanceMIFT sample_instance_ft = {
    CMPICurrentVersion,   CMPICurrentVersion,      "instance" SAMPLE_STR(SAMPLE_PN),
    SampleCleanup,        SampleEnumInstanceNames, SampleEnumInstances,
    SampleGetInstance,    SampleCreateInstance,    SampleModifyInstance,
    SampleDeleteInstance, SampleExecQuery};

/* A single static object with no private data, so repeated factory calls return the same pointer. */
static CMPIInstanceMI sample_instance_mi = {NULL, &sample_instance_ft};

/* C linkage keeps the plain name in the C++ build too, where mangling would hide it from dlsym. */
CMPI_EXTERN_C CMPIInstanceMI *SAMPLE_CAT(SAMPLE_PN, _Create_InstanceMI)(const CMPIBroker *mb,
                                                                        const CMPIContext *ctx,
                                                                        CMPIStatus *rc)
{
    _broker = mb;
    /* Accepts a null rc, and clears any message the broker left in the status. */
    CMSetStatus(rc, CMPI_RC_OK);
    return &sample_instance_mi;
}

/* Method MI: echoes the uint32 argument "Value" as return value and as
 * output argument "Echo". */
static CMPIStatus SampleMethodCleanup(CMPIMethodMI *mi, const CMPIContext *ctx,
                                      CMPIBoolean terminating)
{
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus SampleInvokeMethod(CMPIMethodMI *mi, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *ref,
                                     const char *method, const CMPIArgs *in, CMPIArgs *out)
{
    /* No status is requested, so an absent argument shows only in the state of the returned value. */
    CMPIData value = CMGetArg(in, "Value", NULL);
    /* Both tests are needed, because CMIsNullValue is false for a value whose state is
       CMPI_notFound. Returning here leaves the output arguments and the result untouched. */
    if (CMIsNullValue(value) || (value.state & CMPI_notFound))
        CMReturnWithChars(_broker, CMPI_RC_ERR_INVALID_PARAMETER, "Value is missing");
    /* The method name is not consulted, so any name gets the echo. The union's address serves as
       the address of its uint32 member. */
    CMAddArg(out, "Echo", &value.value, CMPI_uint32);
    CMReturnData(rslt, &value.value, CMPI_uint32);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

/* Builds the table and the factory from the prefix, so SampleMethodCleanup and SampleInvokeMethod
   must keep these names and be defined above. The factory comes out as SampleC_Create_MethodMI,
   and CMNoHook adds no extra step to it. */
CMMethodMIStub(Sample, SAMPLE_PN, _broker, CMNoHook)

    /* Association MI: every slot refuses. */
    static CMPIStatus SampleAssocAssociationCleanup(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                                    CMPIBoolean terminating)
{
    CMReturn(CMPI_RC_OK);
}

static CMPIStatus SampleAssocAssociators(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                         const CMPIResult *rslt, const CMPIObjectPath *op,
                                         const char *assocClass, const char *resultClass,
                                         const char *role, const char *resultRole,
                                         const char **properties)
{
    return SampleNotSupported();
}

static CMPIStatus SampleAssocAssociatorNames(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                             const CMPIResult *rslt, const CMPIObjectPath *op,
                                             const char *assocClass, const char *resultClass,
                                             const char *role, const char *resultRole)
{
    return SampleNotSupported();
}

static CMPIStatus SampleAssocReferences(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                        const CMPIResult *rslt, const CMPIObjectPath *op,
                                        const char *resultClass, const char *role,
                                        const char **properties)
{
    return SampleNotSupported();
}

static CMPIStatus SampleAssocReferenceNames(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                            const CMPIResult *rslt, const CMPIObjectPath *op,
                                            const char *resultClass, const char *role)
{
    return SampleNotSupported();
}

/* Here the prefix is SampleAssoc, which is why the cleanup function carries the doubled name
   SampleAssocAssociationCleanup. Renaming any of the five functions above would break the
   expansion. */
CMAssociationMIStub(SampleAssoc, SAMPLE_PN, _broker, CMNoHook)
