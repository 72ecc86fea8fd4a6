/*
 * Convenience layer over the CMPI 2.0 function tables: status helpers,
 * null / key / array tests, one-line wrappers for the table slots, and the
 * stub macros that declare an MI table and its factory function.
 * A slot wrapper evaluates its object argument twice (once to find the
 * table), as do the broker wrappers with the broker: pass plain variables.
 * CMIsNullObject, CMGetCharPtr and CMGetCharsPtr evaluate their argument
 * once, the status setters their status pointer.
 */
#ifndef CMPIMACS_H
#define CMPIMACS_H

#include "cmpift.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status ---- */

/* Return from an MI function with status rc and no message. */
#define CMReturn(rc)                                  \
    do {                                              \
        CMPIStatus cmpi_stat_ = {(CMPIrc)(rc), NULL}; \
        return cmpi_stat_;                            \
    } while (0)

/* Return with a message; str must be a broker-made CMPIString. */
#define CMReturnWithString(rc, str)                    \
    do {                                               \
        CMPIStatus cmpi_stat_ = {(CMPIrc)(rc), (str)}; \
        return cmpi_stat_;                             \
    } while (0)

/* Return with a message the broker builds from chars. */
#define CMReturnWithChars(b, rc, chars)                           \
    do {                                                          \
        CMPIStatus cmpi_stat_ = {(CMPIrc)(rc), NULL};             \
        cmpi_stat_.msg = (b)->eft->newString((b), (chars), NULL); \
        return cmpi_stat_;                                        \
    } while (0)

/* Fill an optional out-status; a NULL pointer means "don't care". */
#define CMSetStatus(st, rcp)              \
    do {                                  \
        CMPIStatus *cmpi_st_ = (st);      \
        if (cmpi_st_) {                   \
            cmpi_st_->rc = (CMPIrc)(rcp); \
            cmpi_st_->msg = NULL;         \
        }                                 \
    } while (0)

/* The message pointer is stored as given, and an old message in the status is overwritten without
   being released. When st is NULL, string is not evaluated, so a call placed there is skipped. */
#define CMSetStatusWithString(st, rcp, string) \
    do {                                       \
        CMPIStatus *cmpi_st_ = (st);           \
        if (cmpi_st_) {                        \
            cmpi_st_->rc = (CMPIrc)(rcp);      \
            cmpi_st_->msg = (string);          \
        }                                      \
    } while (0)

/* The message is built only when st is non-NULL, so passing NULL costs no broker call. newString
   gets NULL for its own status, hence a failure to build the text can show only in the msg it
   returns, while rc still holds the caller's code. mb is evaluated twice. */
#define CMSetStatusWithChars(mb, st, rcp, chars)                       \
    do {                                                               \
        CMPIStatus *cmpi_st_ = (st);                                   \
        if (cmpi_st_) {                                                \
            cmpi_st_->rc = (CMPIrc)(rcp);                              \
            cmpi_st_->msg = (mb)->eft->newString((mb), (chars), NULL); \
        }                                                              \
    } while (0)

/* ---- tests on objects and data ---- */

/* An object is null when the pointer or its handle (the first member of
 * every object) is NULL. A function, so that o is evaluated once. */
static inline int cmpi_is_null_object_(const void *o)
{
    const void *hdl;
    if (o == NULL)
        return 1;
    /* The object's type is unknown here, so its first pointer-sized bytes are copied out rather
       than read through a cast, which keeps clear of the aliasing rules. This holds only as long
       as the handle stays the first member; a structure that puts anything else first gives a
       meaningless answer. */
    __builtin_memcpy(&hdl, o, sizeof hdl);
    return hdl == NULL;
}

#define CMIsNullObject(o) cmpi_is_null_object_((const void *)(o))
/* Takes the data structure itself, not a pointer to it. The flag is masked out rather than
   compared, so other state flags set at the same time do not hide it. */
#define CMIsNullValue(v)  (((v).state & CMPI_nullValue) != 0)
#define CMIsKeyValue(v)   (((v).state & CMPI_keyValue) != 0)
/* CMPI_ARRAY is a flag joined to the element type, so an array of CMPI_sint32 has the type
   CMPI_ARRAY | CMPI_sint32. Comparing the type for equality with CMPI_ARRAY would miss it. */
#define CMIsArray(v)      (((v).type & CMPI_ARRAY) != 0)

/* ---- generic object slots ---- */
#define CMRelease(o)   ((o)->ft->release((o)))
#define CMClone(o, rc) ((o)->ft->clone((o), (rc)))

/* ---- broker factories (eft) ---- */
#define CMNewInstance(b, c, rc)              ((b)->eft->newInstance((b), (c), (rc)))
#define CMNewObjectPath(b, n, c, rc)         ((b)->eft->newObjectPath((b), (n), (c), (rc)))
#define CMNewString(b, s, rc)                ((b)->eft->newString((b), (s), (rc)))
#define CMNewArgs(b, rc)                     ((b)->eft->newArgs((b), (rc)))
/* c is the number of elements and t the element type without CMPI_ARRAY; the elements are then
   filled with CMSetArrayElementAt. */
#define CMNewArray(b, c, t, rc)              ((b)->eft->newArray((b), (c), (t), (rc)))
#define CMNewDateTime(b, rc)                 ((b)->eft->newDateTime((b), (rc)))
#define CMNewDateTimeFromBinary(b, d, i, rc) ((b)->eft->newDateTimeFromBinary((b), (d), (i), (rc)))
#define CMNewDateTimeFromChars(b, d, rc)     ((b)->eft->newDateTimeFromChars((b), (d), (rc)))
#define CMNewSelectExp(b, q, l, p, rc)       ((b)->eft->newSelectExp((b), (q), (l), (p), (rc)))
#define CMClassPathIsA(b, p, pn, rc)         ((b)->eft->classPathIsA((b), (p), (pn), (rc)))

/* The cast to const void * lets one macro take any broker object, at the price that the compiler
   can no longer check the argument. The same holds for the next two. */
#define CDToString(b, o, rc)    ((b)->eft->toString((b), (const void *)(o), (rc)))
#define CDIsOfType(b, o, t, rc) ((b)->eft->isOfType((b), (const void *)(o), (t), (rc)))
#define CDGetType(b, o, rc)     ((b)->eft->getType((b), (const void *)(o), (rc)))

#define CMLogMessage(b, severity, id, text, string) \
    ((b)->eft->logMessage((b), (severity), (id), (text), (string)))
#define CMTraceMessage(b, level, component, text, string) \
    ((b)->eft->trace((b), (level), (component), (text), (string)))

/* Message look-up: the last argument is one of CMFmtArgs0..CMFmtArgs10,
 * each argument one of the CMFmt* type/value pairs. */
#define CMGetMessage(b, id, def, rc, parms) ((b)->eft->getMessage((b), (id), (def), (rc), parms))

/* Each of these expands to two call arguments, a type tag and a value: CMFmtSint(5) becomes
   CMPI_sint32, ((long int)(5)). getMessage takes them as variable arguments, where nothing
   converts a value to the type the reader expects, so the cast has to match what the broker
   fetches for that tag. Here that is long int, which is 8 bytes on 64-bit Linux although the tag
   says sint32. */
#define CMFmtSint(v)    CMPI_sint32, ((long int)(v))
#define CMFmtUint(v)    CMPI_uint32, ((unsigned long int)(v))
#define CMFmtSint64(v)  CMPI_sint64, ((long long int)(v))
#define CMFmtUint64(v)  CMPI_uint64, ((unsigned long long int)(v))
#define CMFmtReal(v)    CMPI_real64, ((double)(v))
/* Passed as int because narrower integer types are promoted to int in a variable argument list, so
   int is what the reader can fetch. */
#define CMFmtBoolean(v) CMPI_boolean, ((int)(v))
#define CMFmtChars(v)   CMPI_chars, ((const char *)(v))
#define CMFmtString(v)  CMPI_string, ((CMPIString *)(v))

/* The leading number tells the reader how many pairs follow, so it has to agree with the macro's
   parameter count. CMFmtArgs2(CMFmtSint(5), CMFmtChars("x")) yields 2, CMPI_sint32, ((long
   int)(5)), CMPI_chars, ((const char *)("x")): each parameter is one macro argument but two call
   arguments. */
#define CMFmtArgs0()                                   0
#define CMFmtArgs1(v1)                                 1, v1
#define CMFmtArgs2(v1, v2)                             2, v1, v2
#define CMFmtArgs3(v1, v2, v3)                         3, v1, v2, v3
#define CMFmtArgs4(v1, v2, v3, v4)                     4, v1, v2, v3, v4
#define CMFmtArgs5(v1, v2, v3, v4, v5)                 5, v1, v2, v3, v4, v5
#define CMFmtArgs6(v1, v2, v3, v4, v5, v6)             6, v1, v2, v3, v4, v5, v6
#define CMFmtArgs7(v1, v2, v3, v4, v5, v6, v7)         7, v1, v2, v3, v4, v5, v6, v7
#define CMFmtArgs8(v1, v2, v3, v4, v5, v6, v7, v8)     8, v1, v2, v3, v4, v5, v6, v7, v8
#define CMFmtArgs9(v1, v2, v3, v4, v5, v6, v7, v8, v9) 9, v1, v2, v3, v4, v5, v6, v7, v8, v9
#define CMFmtArgs10(v1, v2, v3, v4, v5, v6, v7, v8, v9, v10) \
    10, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10

#ifdef CMPI_VER_200
#define CMNewCMPIError(b, owner, msgID, msg, sev, pc, cimStatusCode, rc) \
    ((b)->eft->newCMPIError((b), (owner), (msgID), (msg), (sev), (pc), (cimStatusCode), (rc)))
/* mfh is the address that receives the handle; CMGetMessage2 and finally CMCloseMessageFile then
   take the handle itself. */
#define CMOpenMessageFile(b, mf, mfh) ((b)->eft->openMessageFile((b), (mf), (mfh)))
#define CMCloseMessageFile(b, mfh)    ((b)->eft->closeMessageFile((b), (mfh)))
/* parms has to stay without parentheses: it holds the count and the pairs separated by commas, and
   parentheses would turn them into one comma expression. */
#define CMGetMessage2(b, id, mfh, def, rc, parms) \
    ((b)->eft->getMessage2((b), (id), (mfh), (def), (rc), parms))
#endif

/* ---- broker upcalls (bft) ---- */
#define CBGetClassification(b)     ((b)->bft->brokerCapabilities)
/* Yields the same field as CBGetClassification. This and the next two read data members of the
   table, not function slots, so no upcall is made and b is evaluated once. */
#define CBGetBrokerCapabilities(b) ((b)->bft->brokerCapabilities)
#define CBBrokerVersion(b)         ((b)->bft->brokerVersion)
#define CBBrokerName(b)            ((b)->bft->brokerName)

/* The three thread calls go together: the parent thread prepares a new context from its own, the
   new thread attaches with that context before any other upcall, and detaches with it before it
   ends. */
#define CBPrepareAttachThread(b, c)      ((b)->bft->prepareAttachThread((b), (c)))
#define CBAttachThread(b, c)             ((b)->bft->attachThread((b), (c)))
#define CBDetachThread(b, c)             ((b)->bft->detachThread((b), (c)))
#define CBDeliverIndication(b, c, n, i)  ((b)->bft->deliverIndication((b), (c), (n), (i)))
#define CBEnumInstanceNames(b, c, p, rc) ((b)->bft->enumerateInstanceNames((b), (c), (p), (rc)))
#define CBEnumInstances(b, c, p, pr, rc) ((b)->bft->enumerateInstances((b), (c), (p), (pr), (rc)))
#define CBGetInstance(b, c, p, pr, rc)   ((b)->bft->getInstance((b), (c), (p), (pr), (rc)))
#define CBCreateInstance(b, c, p, i, rc) ((b)->bft->createInstance((b), (c), (p), (i), (rc)))
/* There is no rc parameter: the slot's own CMPIStatus is the value of the expression. The same
   goes for CBDeleteInstance and CBSetProperty, whereas the calls that yield an object report
   through rc. */
#define CBModifyInstance(b, c, p, i, pr) ((b)->bft->modifyInstance((b), (c), (p), (i), (pr)))
/* Reaches the modifyInstance slot with the same arguments as CBModifyInstance, so the two are
   interchangeable and have to change together. */
#define CBSetInstance(b, c, p, i, pr)    ((b)->bft->modifyInstance((b), (c), (p), (i), (pr)))
#define CBDeleteInstance(b, c, p)        ((b)->bft->deleteInstance((b), (c), (p)))
#define CBExecQuery(b, c, p, q, l, rc)   ((b)->bft->execQuery((b), (c), (p), (q), (l), (rc)))
/* acl and rcl filter by association class and result class, r and rr by the role of the source and
   of the result. All four are adjacent strings, so the compiler does not notice when two are
   swapped. */
#define CBAssociators(b, c, p, acl, rcl, r, rr, pr, rc) \
    ((b)->bft->associators((b), (c), (p), (acl), (rcl), (r), (rr), (pr), (rc)))
#define CBAssociatorNames(b, c, p, acl, rcl, r, rr, rc) \
    ((b)->bft->associatorNames((b), (c), (p), (acl), (rcl), (r), (rr), (rc)))
#define CBReferences(b, c, p, acl, r, pr, rc) \
    ((b)->bft->references((b), (c), (p), (acl), (r), (pr), (rc)))
#define CBReferenceNames(b, c, p, acl, r, rc) \
    ((b)->bft->referenceNames((b), (c), (p), (acl), (r), (rc)))
/* ai holds the input arguments; ao has to exist before the call, for example from CMNewArgs, since
   the method puts its output arguments into it. */
#define CBInvokeMethod(b, c, p, m, ai, ao, rc) \
    ((b)->bft->invokeMethod((b), (c), (p), (m), (ai), (ao), (rc)))
/* The cast turns off type checking for v, so t alone tells the broker how to read it: pass the
   address of a variable whose type matches t, such as a CMPIUint32 for CMPI_uint32. CMPI_chars is
   the exception and takes the character pointer itself. The other wrappers with this cast follow
   the same rule. */
#define CBSetProperty(b, c, p, n, v, t) \
    ((b)->bft->setProperty((b), (c), (p), (n), (const CMPIValue *)(v), (t)))
#define CBGetProperty(b, c, p, n, rc) ((b)->bft->getProperty((b), (c), (p), (n), (rc)))

/* ---- strings ---- */

/* Text of a broker string, or NULL for a NULL string. Goes through the
 * table's getCharPtr instead of reading the handle, so it does not depend
 * on how the broker stores the characters. */
static inline char *cmpi_string_chars_(const CMPIString *s, CMPIStatus *rc)
{
    /* The tests run from the outside in, each making the next dereference valid: string, table,
       slot. A string without a table or without this slot is treated like a NULL one. */
    if (s == NULL || s->ft == NULL || s->ft->getCharPtr == NULL) {
        if (rc) {
            /* This code separates a bad handle from a usable string whose getCharPtr returned
               NULL; there the status is left to the slot. */
            rc->rc = CMPI_RC_ERR_INVALID_HANDLE;
            rc->msg = NULL;
        }
        return NULL;
    }
    /* Nothing is copied here: the caller gets the pointer the slot returned, with const cast away.
       The text belongs to the string, so it must not be freed and must not be used once the string
       is released. */
    return (char *)s->ft->getCharPtr(s, rc);
}

#define CMGetCharPtr(s)       cmpi_string_chars_((s), NULL)
#define CMGetCharsPtr(st, rc) cmpi_string_chars_((st), (rc))

/* ---- context ---- */
#define CMGetContextEntry(c, n, rc)      ((c)->ft->getEntry((c), (n), (rc)))
#define CMGetContextEntryAt(c, p, n, rc) ((c)->ft->getEntryAt((c), (p), (n), (rc)))
#define CMGetContextEntryCount(c, rc)    ((c)->ft->getEntryCount((c), (rc)))
#define CMAddContextEntry(c, n, v, t)    ((c)->ft->addEntry((c), (n), (const CMPIValue *)(v), (t)))

/* ---- results ---- */
#define CMReturnData(r, v, t)    ((r)->ft->returnData((r), (const CMPIValue *)(v), (t)))
#define CMReturnInstance(r, i)   ((r)->ft->returnInstance((r), (i)))
#define CMReturnObjectPath(r, o) ((r)->ft->returnObjectPath((r), (o)))
#define CMReturnDone(r)          ((r)->ft->returnDone((r)))
#ifdef CMPI_VER_200
#define CMReturnError(r, e) ((r)->ft->returnError((r), (e)))
#endif

/* ---- instances ---- */
#define CMGetProperty(i, n, rc)        ((i)->ft->getProperty((i), (n), (rc)))
/* s is the address of a CMPIString pointer that receives the property name; the value itself comes
   back as CMPIData. Positions start at 0, so with a CMGetPropertyCount of 3 the valid ones are 0,
   1 and 2. */
#define CMGetPropertyAt(i, num, s, rc) ((i)->ft->getPropertyAt((i), (num), (s), (rc)))
#define CMGetPropertyCount(i, rc)      ((i)->ft->getPropertyCount((i), (rc)))
#define CMSetProperty(i, n, v, t)      ((i)->ft->setProperty((i), (n), (const CMPIValue *)(v), (t)))
#define CMGetObjectPath(i, rc)         ((i)->ft->getObjectPath((i), (rc)))
#define CMSetPropertyFilter(i, pl, k)  ((i)->ft->setPropertyFilter((i), (pl), (k)))
#define CMSetObjectPath(i, op)         ((i)->ft->setObjectPath((i), (op)))
#ifdef CMPI_VER_200
#define CMSetPropertyWithOrigin(i, n, v, t, o) \
    ((i)->ft->setPropertyWithOrigin((i), (n), (const CMPIValue *)(v), (t), (o)))
#endif

/* ---- object paths ---- */
#define CMSetNameSpace(p, n)               ((p)->ft->setNameSpace((p), (n)))
/* Yields a CMPIString, not characters. CMGetCharPtr(CMGetNameSpace(p, NULL)) makes one call
   because CMGetCharPtr evaluates its argument once; nested into a slot wrapper, the same
   expression would run twice. */
#define CMGetNameSpace(p, rc)              ((p)->ft->getNameSpace((p), (rc)))
#define CMSetHostname(p, n)                ((p)->ft->setHostname((p), (n)))
#define CMGetHostname(p, rc)               ((p)->ft->getHostname((p), (rc)))
#define CMSetClassName(p, n)               ((p)->ft->setClassName((p), (n)))
#define CMGetClassName(p, rc)              ((p)->ft->getClassName((p), (rc)))
#define CMAddKey(p, n, v, t)               ((p)->ft->addKey((p), (n), (const CMPIValue *)(v), (t)))
#define CMGetKey(p, n, rc)                 ((p)->ft->getKey((p), (n), (rc)))
#define CMGetKeyAt(p, i, n, rc)            ((p)->ft->getKeyAt((p), (i), (n), (rc)))
#define CMGetKeyCount(p, rc)               ((p)->ft->getKeyCount((p), (rc)))
#define CMSetNameSpaceFromObjectPath(p, s) ((p)->ft->setNameSpaceFromObjectPath((p), (s)))
#define CMSetHostAndNameSpaceFromObjectPath(p, s) \
    ((p)->ft->setHostAndNameSpaceFromObjectPath((p), (s)))
#define CMGetClassQualifier(p, q, rc)        ((p)->ft->getClassQualifier((p), (q), (rc)))
#define CMGetPropertyQualifier(p, pn, q, rc) ((p)->ft->getPropertyQualifier((p), (pn), (q), (rc)))
#define CMGetMethodQualifier(p, m, q, rc)    ((p)->ft->getMethodQualifier((p), (m), (q), (rc)))
#define CMGetParameterQualifier(p, m, pn, q, rc) \
    ((p)->ft->getParameterQualifier((p), (m), (pn), (q), (rc)))
/* Uses the path's own table, so unlike CDToString it needs no broker. */
#define CMObjectPathToString(p, rc) ((p)->ft->toString((p), (rc)))

/* ---- arguments ---- */
#define CMAddArg(a, n, v, t)    ((a)->ft->addArg((a), (n), (const CMPIValue *)(v), (t)))
#define CMGetArg(a, n, rc)      ((a)->ft->getArg((a), (n), (rc)))
#define CMGetArgAt(a, p, n, rc) ((a)->ft->getArgAt((a), (p), (n), (rc)))
#define CMGetArgCount(a, rc)    ((a)->ft->getArgCount((a), (rc)))

/* ---- arrays ---- */
#define CMGetArrayCount(a, rc)        ((a)->ft->getSize((a), (rc)))
#define CMGetArrayType(a, rc)         ((a)->ft->getSimpleType((a), (rc)))
#define CMGetArrayElementAt(a, n, rc) ((a)->ft->getElementAt((a), (n), (rc)))
#define CMSetArrayElementAt(a, n, v, t) \
    ((a)->ft->setElementAt((a), (n), (const CMPIValue *)(v), (t)))

/* ---- enumerations ---- */
#define CMGetNext(n, rc) ((n)->ft->getNext((n), (rc)))
#define CMHasNext(n, rc) ((n)->ft->hasNext((n), (rc)))
#define CMToArray(n, rc) ((n)->ft->toArray((n), (rc)))

/* ---- date/time ---- */
#define CMGetBinaryFormat(d, rc) ((d)->ft->getBinaryFormat((d), (rc)))
#define CMGetStringFormat(d, rc) ((d)->ft->getStringFormat((d), (rc)))
#define CMIsInterval(d, rc)      ((d)->ft->isInterval((d), (rc)))

/* ---- queries ---- */
#define CMEvaluateSelExp(s, i, r) ((s)->ft->evaluate((s), (i), (r)))
/* a is a callback that supplies property values by name and p a pointer handed on to it, so the
   expression can be tested without building a CMPIInstance. */
#define CMEvaluateSelExpUsingAccessor(s, a, p, r) \
    ((s)->ft->evaluateUsingAccessor((s), (a), (p), (r)))
#define CMGetSelExpString(s, r)            ((s)->ft->getString((s), (r)))
/* CMGetDoc gives a disjunction of conjunctions, CMGetCod a conjunction of disjunctions. Either is
   walked downwards: CMGetSubCondCountAndType and CMGetSubCondAt reach a subcondition,
   CMGetPredicateCount and CMGetPredicateAt a predicate in it, and CMGetPredicateData its parts. */
#define CMGetDoc(s, rc)                    ((s)->ft->getDOC((s), (rc)))
#define CMGetCod(s, rc)                    ((s)->ft->getCOD((s), (rc)))
#define CMGetSubCondCountAndType(c, t, rc) ((c)->ft->getCountAndType((c), (t), (rc)))
#define CMGetSubCondAt(c, p, rc)           ((c)->ft->getSubCondAt((c), (p), (rc)))
#define CMGetPredicateCount(s, rc)         ((s)->ft->getCount((s), (rc)))
#define CMGetPredicateAt(s, p, rc)         ((s)->ft->getPredicateAt((s), (p), (rc)))
#define CMGetPredicate(s, n, rc)           ((s)->ft->getPredicate((s), (n), (rc)))
/* The parts come back through the four addresses t, o, n and v: type, operator, left side and
   right side. The expression's value is the CMPIStatus. */
#define CMGetPredicateData(p, t, o, n, v)  ((p)->ft->getData((p), (t), (o), (n), (v)))
#define CMEvaluatePredicateUsingAccessor(p, a, parm, rc) \
    ((p)->ft->evaluateUsingAccessor((p), (a), (parm), (rc)))

/* ---- errors ---- */
#ifdef CMPI_VER_200
#define CMGetErrorType(e, rc)                 ((e)->ft->getErrorType((e), (rc)))
#define CMGetOtherErrorType(e, rc)            ((e)->ft->getOtherErrorType((e), (rc)))
#define CMGetOwningEntity(e, rc)              ((e)->ft->getOwningEntity((e), (rc)))
#define CMGetMessageID(e, rc)                 ((e)->ft->getMessageID((e), (rc)))
/* Reads the getMessage slot of the error object; CMGetMessage is the broker's message look-up and
   takes other arguments. */
#define CMGetErrorMessage(e, rc)              ((e)->ft->getMessage((e), (rc)))
#define CMGetPerceivedSeverity(e, rc)         ((e)->ft->getPerceivedSeverity((e), (rc)))
#define CMGetProbableCause(e, rc)             ((e)->ft->getProbableCause((e), (rc)))
#define CMGetProbableCauseDescription(e, rc)  ((e)->ft->getProbableCauseDescription((e), (rc)))
#define CMGetRecommendedActions(e, rc)        ((e)->ft->getRecommendedActions((e), (rc)))
#define CMGetErrorSource(e, rc)               ((e)->ft->getErrorSource((e), (rc)))
#define CMGetErrorSourceFormat(e, rc)         ((e)->ft->getErrorSourceFormat((e), (rc)))
#define CMGetOtherErrorSourceFormat(e, rc)    ((e)->ft->getOtherErrorSourceFormat((e), (rc)))
#define CMGetCIMStatusCode(e, rc)             ((e)->ft->getCIMStatusCode((e), (rc)))
#define CMGetCIMStatusCodeDescription(e, rc)  ((e)->ft->getCIMStatusCodeDescription((e), (rc)))
#define CMGetMessageArguments(e, rc)          ((e)->ft->getMessageArguments((e), (rc)))
/* From here on the wrappers are setters: they take no rc, and the CMPIStatus is the value of the
   expression. */
#define CMSetErrorType(e, et)                 ((e)->ft->setErrorType((e), (et)))
#define CMSetOtherErrorType(e, ot)            ((e)->ft->setOtherErrorType((e), (ot)))
#define CMSetProbableCauseDescription(e, pcd) ((e)->ft->setProbableCauseDescription((e), (pcd)))
#define CMSetRecommendedActions(e, ra)        ((e)->ft->setRecommendedActions((e), (ra)))
#define CMSetErrorSource(e, es)               ((e)->ft->setErrorSource((e), (es)))
#define CMSetErrorSourceFormat(e, esf)        ((e)->ft->setErrorSourceFormat((e), (esf)))
#define CMSetOtherErrorSourceFormat(e, oesf)  ((e)->ft->setOtherErrorSourceFormat((e), (oesf)))
#define CMSetCIMStatusCodeDescription(e, cd)  ((e)->ft->setCIMStatusCodeDescription((e), (cd)))
#define CMSetMessageArguments(e, ma)          ((e)->ft->setMessageArguments((e), (ma)))
#endif

/* ======================================================================
 * MI stubs.
 * Each declares the static MI table for prefix pfx (the functions
 * pfx##Cleanup, pfx##EnumInstanceNames, ... must be declared before it)
 * and the exported factory pn##_Create_<Kind>MI, which stores the broker
 * in the variable named by broker, runs hook, and returns the MI.
 * ====================================================================== */

#define CMNoHook
#define CMNoHook2(a, b)

/* pn is expanded before pasting so that a macro may name the provider. */
#define CMPI_PASTE2_(a, b) a##b
/* With PROV defined as Foo, CMPI_PASTE_(PROV, _Create_InstanceMI) gives Foo_Create_InstanceMI,
   while CMPI_PASTE2_ called directly would give PROV_Create_InstanceMI, a different exported
   symbol. */
#define CMPI_PASTE_(a, b)  CMPI_PASTE2_(a, b)
#define CMPI_STR2_(a)      #a
#define CMPI_STR_(a)       CMPI_STR2_(a)

/* A broker rejects an MI whose factory leaves the status other than OK. */
#define CMPI_MI_FACTORY_OK_(rc, ctx) \
    do {                             \
        (void)(ctx);                 \
        if (rc) {                    \
            (rc)->rc = CMPI_RC_OK;   \
            (rc)->msg = NULL;        \
        }                            \
    } while (0)

/* The table is filled by position, so the functions have to keep the order of CMPIInstanceMIFT.
   The status is set to OK and the broker stored before hook runs, so hook may use the broker and
   ctx, and may overwrite a non-NULL rc or return early to refuse. The table and mi are static:
   repeated calls return the same object, and a source file can hold one stub of this kind. pfx is
   pasted directly and so is not expanded as a macro, unlike pn. With pn Foo the MI name is
   "instanceFoo". */
#define CMInstanceMIStub(pfx, pn, broker, hook)                                \
    static CMPIInstanceMIFT instMIFT__ = {                                     \
        CMPICurrentVersion,  CMPICurrentVersion,     "instance" CMPI_STR_(pn), \
        pfx##Cleanup,        pfx##EnumInstanceNames, pfx##EnumInstances,       \
        pfx##GetInstance,    pfx##CreateInstance,    pfx##ModifyInstance,      \
        pfx##DeleteInstance, pfx##ExecQuery};                                  \
    CMPI_EXTERN_C CMPIInstanceMI *CMPI_PASTE_(pn, _Create_InstanceMI)(         \
        const CMPIBroker *brkr, const CMPIContext *ctx, CMPIStatus *rc)        \
    {                                                                          \
        static CMPIInstanceMI mi = {NULL, &instMIFT__};                        \
        CMPI_MI_FACTORY_OK_(rc, ctx);                                          \
        broker = brkr;                                                         \
        hook;                                                                  \
        return &mi;                                                            \
    }

/* Its cleanup is pfx##AssociationCleanup, where the instance stub uses pfx##Cleanup, so one prefix
   can serve both kinds in a file with separate cleanups. If several stubs name the same broker
   variable, each factory stores into it again. */
#define CMAssociationMIStub(pfx, pn, broker, hook)                                \
    static CMPIAssociationMIFT assocMIFT__ = {                                    \
        CMPICurrentVersion,      CMPICurrentVersion, "association" CMPI_STR_(pn), \
        pfx##AssociationCleanup, pfx##Associators,   pfx##AssociatorNames,        \
        pfx##References,         pfx##ReferenceNames};                            \
    CMPI_EXTERN_C CMPIAssociationMI *CMPI_PASTE_(pn, _Create_AssociationMI)(      \
        const CMPIBroker *brkr, const CMPIContext *ctx, CMPIStatus *rc)           \
    {                                                                             \
        static CMPIAssociationMI mi = {NULL, &assocMIFT__};                       \
        CMPI_MI_FACTORY_OK_(rc, ctx);                                             \
        broker = brkr;                                                            \
        hook;                                                                     \
        return &mi;                                                               \
    }

#define CMMethodMIStub(pfx, pn, broker, hook)                                       \
    static CMPIMethodMIFT methMIFT__ = {CMPICurrentVersion, CMPICurrentVersion,     \
                                        "method" CMPI_STR_(pn), pfx##MethodCleanup, \
                                        pfx##InvokeMethod};                         \
    CMPI_EXTERN_C CMPIMethodMI *CMPI_PASTE_(pn, _Create_MethodMI)(                  \
        const CMPIBroker *brkr, const CMPIContext *ctx, CMPIStatus *rc)             \
    {                                                                               \
        static CMPIMethodMI mi = {NULL, &methMIFT__};                               \
        CMPI_MI_FACTORY_OK_(rc, ctx);                                               \
        broker = brkr;                                                              \
        hook;                                                                       \
        return &mi;                                                                 \
    }

#ifdef CMPI_VER_200
#define CMPI_PROPERTY_MI_ORIGIN_SLOT_(pfx) , pfx##SetPropertyWithOrigin
#else
/* Empty, comma included: without CMPI_VER_200 the table ends at GetProperty. */
#define CMPI_PROPERTY_MI_ORIGIN_SLOT_(pfx)
#endif

/* The origin macro follows pfx##GetProperty without a comma because it brings its own. With
   CMPI_VER_200 defined the provider also has to declare pfx##SetPropertyWithOrigin, or the table
   does not compile. */
#define CMPropertyMIStub(pfx, pn, broker, hook)                                         \
    static CMPIPropertyMIFT propMIFT__ = {                                              \
        CMPICurrentVersion,       CMPICurrentVersion,                                   \
        "property" CMPI_STR_(pn), pfx##PropertyCleanup,                                 \
        pfx##SetProperty,         pfx##GetProperty CMPI_PROPERTY_MI_ORIGIN_SLOT_(pfx)}; \
    CMPI_EXTERN_C CMPIPropertyMI *CMPI_PASTE_(pn, _Create_PropertyMI)(                  \
        const CMPIBroker *brkr, const CMPIContext *ctx, CMPIStatus *rc)                 \
    {                                                                                   \
        static CMPIPropertyMI mi = {NULL, &propMIFT__};                                 \
        CMPI_MI_FACTORY_OK_(rc, ctx);                                                   \
        broker = brkr;                                                                  \
        hook;                                                                           \
        return &mi;                                                                     \
    }

/* The MI name starts with a capital "Indication", where the other stubs use lower case, which
   matters to code that compares these names. The provider has to supply all seven functions,
   pfx##EnableIndications and pfx##DisableIndications included, since each is named in the table. */
#define CMIndicationMIStub(pfx, pn, broker, hook)                                                \
    static CMPIIndicationMIFT indMIFT__ = {CMPICurrentVersion,         CMPICurrentVersion,       \
                                           "Indication" CMPI_STR_(pn), pfx##IndicationCleanup,   \
                                           pfx##AuthorizeFilter,       pfx##MustPoll,            \
                                           pfx##ActivateFilter,        pfx##DeActivateFilter,    \
                                           pfx##EnableIndications,     pfx##DisableIndications}; \
    CMPI_EXTERN_C CMPIIndicationMI *CMPI_PASTE_(pn, _Create_IndicationMI)(                       \
        const CMPIBroker *brkr, const CMPIContext *ctx, CMPIStatus *rc)                          \
    {                                                                                            \
        static CMPIIndicationMI mi = {NULL, &indMIFT__};                                         \
        CMPI_MI_FACTORY_OK_(rc, ctx);                                                            \
        broker = brkr;                                                                           \
        hook;                                                                                    \
        return &mi;                                                                              \
    }

#ifdef __cplusplus
}
#endif

#endif /* CMPIMACS_H */
