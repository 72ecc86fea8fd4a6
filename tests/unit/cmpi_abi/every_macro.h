/*
 * Expands every slot wrapper of cmpimacs.h once, so that a wrapper naming
 * a slot that does not exist, or passing the wrong arguments, fails to
 * compile. Included by the layout checks (C, C++ and the cross targets);
 * the functions are never called.
 */
#ifndef CMPI_EVERY_MACRO_H
#define CMPI_EVERY_MACRO_H

#include "cmpimacs.h"

/* A static function that is not called triggers an unused-function warning, which would stop a
   build that treats warnings as errors. The attribute, understood by GCC and Clang, silences it. */
#define EVERY_UNUSED __attribute__((unused))

/* One pointer of each kind the wrappers need, so that a single parameter supplies them all. The
   first three are `const` as in the slot signatures; the rest are writable because some slots
   demand it, and they convert to `const` where needed. */
struct every_objects {
    const CMPIBroker *b;
    const CMPIContext *c;
    const CMPIResult *r;
    CMPIInstance *i;
    CMPIObjectPath *p;
    CMPIArgs *a;
    CMPIArray *ar;
    CMPIEnumeration *e;
    CMPIDateTime *d;
    CMPISelectExp *se;
    CMPISelectCond *sc;
    CMPISubCond *sub;
    CMPIPredicate *pr;
    CMPIError *er;
    CMPIString *s;
    CMPIAccessor *acc;
};

/* These wrappers contain a `return` statement of their own, so they need a function returning
   `CMPIStatus` and cannot share the `void` function below. */
static EVERY_UNUSED CMPIStatus every_return(int which, const CMPIBroker *b, CMPIString *s)
{
    /* The branches keep each return reachable. In a straight sequence the first would make the
       others dead code, which some compilers warn about. */
    if (which == 0)
        CMReturn(CMPI_RC_OK);
    if (which == 1)
        CMReturnWithString(CMPI_RC_ERR_FAILED, s);
    /* The last one is unconditional, so every path returns a value. It takes the broker as well,
       unlike the two above, because it starts from plain characters. */
    CMReturnWithChars(b, CMPI_RC_ERR_FAILED, "text");
}

/* Each wrapper is expanded with arguments of realistic types. The sequence is not an example of
   use: objects are released and then named again, which has no effect because nothing runs. */
static EVERY_UNUSED void every_wrapper(struct every_objects *o)
{
    /* This receives the result of wrappers that return a status, and through `rc` it is also the
       out argument of those that report by pointer. */
    CMPIStatus st = {CMPI_RC_OK, NULL};
    CMPIStatus *rc = &st;
    CMPIValue v;
    CMPIData data;
    CMPIString *name = NULL;
    CMPIType type = 0;
    CMPIPredOp op = CMPI_PredOp_Equals;
    CMPIMsgFileHandle mfh = NULL;
    /* The list ends with `NULL` because no length is passed with it. The array decays to `const
       char **`, the type the property-list parameters expect. */
    const char *props[] = {"A", NULL};
    int cond_type = 0;
    CMPIArray *projection = NULL;
    /* Pointers to objects convert to `void *` implicitly in both C and C++, so one variable can
       take results of many types. Going back the other way would need a cast in C++. */
    void *sink;
    /* Numeric results are added here, so each expression is used and must have an arithmetic type.
       The wide unsigned type holds counts, booleans and 64-bit times alike. */
    unsigned long long sum = 0;

    /* The union is set before its address is passed on, which avoids warnings about uninitialized
       data. */
    v.uint64 = 0;
    CMSetStatus(rc, CMPI_RC_OK);
    CMSetStatusWithString(rc, CMPI_RC_OK, o->s);
    CMSetStatusWithChars(o->b, rc, CMPI_RC_OK, "x");
    sum += (unsigned long long)CMIsNullObject(o->i);

    /* Cloning and releasing are written without naming the object's type, so they depend on the
       object's table having `clone` and `release` members. */
    sink = CMClone(o->p, rc);
    st = CMRelease(o->p);
    sink = CMNewInstance(o->b, o->p, rc);
    sink = CMNewObjectPath(o->b, "ns", "cn", rc);
    sink = CMNewString(o->b, "s", rc);
    sink = CMNewArgs(o->b, rc);
    sink = CMNewArray(o->b, 1, CMPI_string, rc);
    sink = CMNewDateTime(o->b, rc);
    sink = CMNewDateTimeFromBinary(o->b, 0, 0, rc);
    /* The text has the 25-character CIM form: 14 digits, a point, 6 digits of microseconds, then a
       sign and 3 digits of UTC offset. */
    sink = CMNewDateTimeFromChars(o->b, "20260101000000.000000+000", rc);
    /* The projection is an out argument, so the wrapper must accept the address of an array
       pointer. */
    sink = CMNewSelectExp(o->b, "q", "l", &projection, rc);
    sum += CMClassPathIsA(o->b, o->p, "cn", rc);
    sink = CDToString(o->b, o->i, rc);
    sum += CDIsOfType(o->b, o->i, "CMPIInstance", rc);
    sink = CDGetType(o->b, o->i, rc);
    st = CMLogMessage(o->b, CMPI_SEV_INFO, "id", "text", NULL);
    st = CMTraceMessage(o->b, CMPI_LEV_INFO, "comp", "text", NULL);
    /* Even without values to insert, the slot requires a count, so the empty list macro still has
       to supply one argument. */
    sink = CMGetMessage(o->b, "id", "def", rc, CMFmtArgs0());
    /* This call uses one format macro of each of eight kinds, covering signed, unsigned, 64-bit,
       real, boolean and both string forms. */
    sink = CMGetMessage(o->b, "id", "def", rc,
                        CMFmtArgs8(CMFmtSint(1), CMFmtUint(2), CMFmtSint64(3), CMFmtUint64(4),
                                   CMFmtReal(5.0), CMFmtBoolean(1), CMFmtChars("c"),
                                   CMFmtString(o->s)));
    /* Ten entries is the longest list tried here, and it checks that the list macro passes on each
       argument separately. */
    sink = CMGetMessage(o->b, "id", "def", rc,
                        CMFmtArgs10(CMFmtSint(1), CMFmtSint(2), CMFmtSint(3), CMFmtSint(4),
                                    CMFmtSint(5), CMFmtSint(6), CMFmtSint(7), CMFmtSint(8),
                                    CMFmtSint(9), CMFmtSint(10)));
    /* The six values given here, from the owner to the status code, are those for which
       `CMPIErrorFT` has a getter but no setter, so they have to be supplied at creation. */
    sink = CMNewCMPIError(o->b, "owner", "id", "msg", ErrorSevLow, ErrorProbCauseOther,
                          CMPI_RC_ERR_FAILED, rc);
    /* Opening writes the handle through a pointer, while closing and looking up take it by value. */
    st = CMOpenMessageFile(o->b, "file", &mfh);
    st = CMCloseMessageFile(o->b, mfh);
    sink = CMGetMessage2(o->b, "id", mfh, "def", rc, CMFmtArgs1(CMFmtUint(1)));

    sum += CBGetClassification(o->b) + CBGetBrokerCapabilities(o->b);
    sum += CBBrokerVersion(o->b);
    /* The explicit cast lets a pointer to constant characters go into `sink`, a conversion C++
       does not make implicitly. */
    sink = (void *)CBBrokerName(o->b);
    sink = CBPrepareAttachThread(o->b, o->c);
    st = CBAttachThread(o->b, o->c);
    st = CBDetachThread(o->b, o->c);
    st = CBDeliverIndication(o->b, o->c, "ns", o->i);
    sink = CBEnumInstanceNames(o->b, o->c, o->p, rc);
    sink = CBEnumInstances(o->b, o->c, o->p, props, rc);
    sink = CBGetInstance(o->b, o->c, o->p, props, rc);
    sink = CBCreateInstance(o->b, o->c, o->p, o->i, rc);
    st = CBModifyInstance(o->b, o->c, o->p, o->i, props);
    /* The broker table has no `setInstance` member, so this wrapper compiles only by using a slot
       that exists. It takes the same arguments as `CBModifyInstance`. */
    st = CBSetInstance(o->b, o->c, o->p, o->i, props);
    st = CBDeleteInstance(o->b, o->c, o->p);
    sink = CBExecQuery(o->b, o->c, o->p, "q", "l", rc);
    sink = CBAssociators(o->b, o->c, o->p, "a", "r", "ro", "rr", props, rc);
    sink = CBAssociatorNames(o->b, o->c, o->p, "a", "r", "ro", "rr", rc);
    sink = CBReferences(o->b, o->c, o->p, "r", "ro", props, rc);
    sink = CBReferenceNames(o->b, o->c, o->p, "r", "ro", rc);
    /* The same writable list serves as both input and output, since it converts to `const` for the
       first of the two. */
    data = CBInvokeMethod(o->b, o->c, o->p, "m", o->a, o->a, rc);
    st = CBSetProperty(o->b, o->c, o->p, "n", &v, CMPI_uint64);
    data = CBGetProperty(o->b, o->c, o->p, "n", rc);

    sink = CMGetCharPtr(o->s);
    sink = CMGetCharsPtr(o->s, rc);

    data = CMGetContextEntry(o->c, CMPIInvocationFlags, rc);
    data = CMGetContextEntryAt(o->c, 0, &name, rc);
    sum += CMGetContextEntryCount(o->c, rc);
    /* The context is `const` in `every_objects`, so this line also confirms that adding an entry
       accepts a `const` context. */
    st = CMAddContextEntry(o->c, CMPIPrincipal, "root", CMPI_chars);

    st = CMReturnData(o->r, &v, CMPI_uint64);
    st = CMReturnInstance(o->r, o->i);
    st = CMReturnObjectPath(o->r, o->p);
    st = CMReturnDone(o->r);
    st = CMReturnError(o->r, o->er);

    data = CMGetProperty(o->i, "n", rc);
    data = CMGetPropertyAt(o->i, 0, &name, rc);
    sum += CMGetPropertyCount(o->i, rc);
    /* For `CMPI_chars` the characters are passed directly, not inside a `CMPIValue`. The wrapper
       must convert that pointer itself, and C++ would reject it otherwise; the origin variant
       below passes a real `&v` instead. */
    st = CMSetProperty(o->i, "n", "chars", CMPI_chars);
    sink = CMGetObjectPath(o->i, rc);
    st = CMSetPropertyFilter(o->i, props, NULL);
    st = CMSetObjectPath(o->i, o->p);
    st = CMSetPropertyWithOrigin(o->i, "n", &v, CMPI_uint64, "origin");

    st = CMSetNameSpace(o->p, "ns");
    sink = CMGetNameSpace(o->p, rc);
    st = CMSetHostname(o->p, "h");
    sink = CMGetHostname(o->p, rc);
    st = CMSetClassName(o->p, "cn");
    sink = CMGetClassName(o->p, rc);
    st = CMAddKey(o->p, "k", "v", CMPI_chars);
    data = CMGetKey(o->p, "k", rc);
    data = CMGetKeyAt(o->p, 0, &name, rc);
    sum += CMGetKeyCount(o->p, rc);
    st = CMSetNameSpaceFromObjectPath(o->p, o->p);
    st = CMSetHostAndNameSpaceFromObjectPath(o->p, o->p);
    data = CMGetClassQualifier(o->p, "q", rc);
    data = CMGetPropertyQualifier(o->p, "p", "q", rc);
    data = CMGetMethodQualifier(o->p, "m", "q", rc);
    data = CMGetParameterQualifier(o->p, "m", "p", "q", rc);
    sink = CMObjectPathToString(o->p, rc);

    st = CMAddArg(o->a, "n", &v, CMPI_uint64);
    data = CMGetArg(o->a, "n", rc);
    data = CMGetArgAt(o->a, 0, &name, rc);
    sum += CMGetArgCount(o->a, rc);

    sum += CMGetArrayCount(o->ar, rc) + CMGetArrayType(o->ar, rc);
    data = CMGetArrayElementAt(o->ar, 0, rc);
    st = CMSetArrayElementAt(o->ar, 0, "x", CMPI_chars);

    data = CMGetNext(o->e, rc);
    sum += CMHasNext(o->e, rc);
    sink = CMToArray(o->e, rc);

    sum += CMGetBinaryFormat(o->d, rc) + CMIsInterval(o->d, rc);
    sink = CMGetStringFormat(o->d, rc);

    sum += CMEvaluateSelExp(o->se, o->i, rc);
    /* The accessor is a callback pointer, followed by a parameter for it, which may be spelled
       `NULL` as far as the types are concerned. */
    sum += CMEvaluateSelExpUsingAccessor(o->se, o->acc, NULL, rc);
    sink = CMGetSelExpString(o->se, rc);
    sink = CMGetDoc(o->se, rc);
    sink = CMGetCod(o->se, rc);
    sum += CMGetSubCondCountAndType(o->sc, &cond_type, rc);
    sink = CMGetSubCondAt(o->sc, 0, rc);
    sum += CMGetPredicateCount(o->sub, rc);
    sink = CMGetPredicateAt(o->sub, 0, rc);
    sink = CMGetPredicate(o->sub, "n", rc);
    /* All four trailing arguments are outputs. Passing `&name` twice is enough here, because only
       its type is being checked. */
    st = CMGetPredicateData(o->pr, &type, &op, &name, &name);
    sum += CMEvaluatePredicateUsingAccessor(o->pr, o->acc, NULL, rc);

    /* The casts on this and similar lines make the conversion to an unsigned number explicit, so a
       result of enum type can be added without conversion warnings. */
    sum += (unsigned long long)CMGetErrorType(o->er, rc);
    sink = CMGetOtherErrorType(o->er, rc);
    sink = CMGetOwningEntity(o->er, rc);
    sink = CMGetMessageID(o->er, rc);
    sink = CMGetErrorMessage(o->er, rc);
    sum += (unsigned long long)CMGetPerceivedSeverity(o->er, rc);
    sum += (unsigned long long)CMGetProbableCause(o->er, rc);
    sink = CMGetProbableCauseDescription(o->er, rc);
    sink = CMGetRecommendedActions(o->er, rc);
    sink = CMGetErrorSource(o->er, rc);
    sum += (unsigned long long)CMGetErrorSourceFormat(o->er, rc);
    sink = CMGetOtherErrorSourceFormat(o->er, rc);
    sum += (unsigned long long)CMGetCIMStatusCode(o->er, rc);
    sink = CMGetCIMStatusCodeDescription(o->er, rc);
    sink = CMGetMessageArguments(o->er, rc);
    /* These nine calls match the nine setter slots, 18 to 26, of the error table. Recommended
       actions and message arguments take arrays, while the other texts take plain characters. */
    st = CMSetErrorType(o->er, SoftwareError);
    st = CMSetOtherErrorType(o->er, "t");
    st = CMSetProbableCauseDescription(o->er, "d");
    st = CMSetRecommendedActions(o->er, o->ar);
    st = CMSetErrorSource(o->er, "s");
    st = CMSetErrorSourceFormat(o->er, CMPIErrSrcOther);
    st = CMSetOtherErrorSourceFormat(o->er, "f");
    st = CMSetCIMStatusCodeDescription(o->er, "d");
    st = CMSetMessageArguments(o->er, o->ar);

    (void)sink;
    (void)sum;
    (void)data;
    (void)st;
}

#endif /* CMPI_EVERY_MACRO_H */
