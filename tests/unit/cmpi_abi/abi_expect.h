/*
 * Compile-time checks of the CMPI 2.0 binary layout, shared by the C and
 * the C++ test programs and by the cross-target syntax checks (i386 and
 * armv7). Sizes are written out for both data models; slot offsets follow
 * from the slot index: a wrong, missing or misplaced member fails here.
 */
#ifndef CMPI_ABI_EXPECT_H
#define CMPI_ABI_EXPECT_H

#include <stddef.h>

#include "cmpimacs.h"

#ifdef __cplusplus
/* The condition is also stringized as the message. Because `#c` keeps the argument as spelled, a
   failing slot check quotes the table, the member and the slot number rather than expanded
   arithmetic. */
#define ABI_ASSERT(c) static_assert((c), #c)
#else
/* `_Static_assert` is the C11 keyword, so the C branch needs no extra header. Neither branch ends
   in a semicolon; the line that uses the macro supplies it. */
#define ABI_ASSERT(c) _Static_assert((c), #c)
#endif

/* Pointer size of the target being compiled, 8 for LP64 and 4 for ILP32. Slot arithmetic built on
   it relies on function pointers being as wide as `void *`. */
#define ABI_P (sizeof(void *))
/* Size for LP64 and for ILP32. */
#define ABI_LP(a64, a32) (sizeof(void *) == 8 ? (size_t)(a64) : (size_t)(a32))

/* Tables that start with an int ftVersion: member n sits at n pointers. */
#define ABI_SLOT(T, m, n) ABI_ASSERT(offsetof(T, m) == (size_t)(n)*ABI_P)
/* Broker upcall table and MI tables: two 4-byte members, then pointers. */
#define ABI_SLOT2(T, m, n)    ABI_ASSERT(offsetof(T, m) == 8 + ((size_t)(n)-2) * ABI_P)
/* Offsets alone cannot reveal a member added after the last one checked, so each table also gets a
   size check. Both expected sizes are given, and the target's pointer width picks which one is
   compared. */
#define ABI_SIZE(T, a64, a32) ABI_ASSERT(sizeof(T) == ABI_LP(a64, a32))

/* Encapsulated objects and MI objects: {hdl, ft}. */
#define ABI_OBJECT(T)                   \
    ABI_ASSERT(sizeof(T) == 2 * ABI_P); \
    ABI_ASSERT(offsetof(T, hdl) == 0);  \
    ABI_ASSERT(offsetof(T, ft) == ABI_P)

#if !defined(CMPI_VER_200) || !defined(CMPI_VER_100)
#error "the 2.0 interface level must be the default"
#endif
/* The tables below are checked in their 2.0 shape, so the default version has to agree with them.
   A header that defaulted to an older level could hide members and make the later offset checks
   fail confusingly. */
ABI_ASSERT(CMPICurrentVersion == 200);
ABI_ASSERT(CMPIVersion100 == 100 && CMPIVersion200 == 200);

/* ---- scalars ---- */
ABI_ASSERT(sizeof(CMPIBoolean) == 1 && sizeof(CMPIChar16) == 2);
ABI_ASSERT(sizeof(CMPIUint8) == 1 && sizeof(CMPISint8) == 1);
ABI_ASSERT(sizeof(CMPIUint16) == 2 && sizeof(CMPISint16) == 2);
ABI_ASSERT(sizeof(CMPIUint32) == 4 && sizeof(CMPISint32) == 4);
ABI_ASSERT(sizeof(CMPIUint64) == 8 && sizeof(CMPISint64) == 8);
ABI_ASSERT(sizeof(CMPIReal32) == 4 && sizeof(CMPIReal64) == 8);
ABI_ASSERT(sizeof(CMPIType) == 2 && sizeof(CMPIValueState) == 2);
ABI_ASSERT(sizeof(CMPICount) == 4 && sizeof(CMPIFlags) == 4);
/* `sizeof` cannot tell signed from unsigned, so -1 is cast instead. In an unsigned type it wraps
   to the maximum, 255 for `CMPIUint8` and 65535 for `CMPIType`, while in a signed type it stays
   below zero. */
ABI_ASSERT((CMPIUint8)-1 > 0 && (CMPISint8)-1 < 0 && (CMPIType)-1 > 0);
/* A C++ `bool` would pass this line too, since -1 converts to true, which is 1. The C++ program
   therefore rules out `bool` with a separate check. */
ABI_ASSERT((CMPICount)-1 > 0 && (CMPIBoolean)-1 > 0);
/* C lets the compiler choose the integer behind an enum, and options that pick the smallest
   fitting one would shrink such types to a byte. Four bytes is required here because these values
   are passed through slots and stored in structs. */
ABI_ASSERT(sizeof(CMPIrc) == 4 && sizeof(CMPIPredOp) == 4);
ABI_ASSERT(sizeof(CMPISeverity) == 4 && sizeof(CMPILevel) == 4);
ABI_ASSERT(sizeof(CMPISelectCondType) == 4);
ABI_ASSERT(sizeof(CMPIErrorType) == 4 && sizeof(CMPIErrorSeverity) == 4);
ABI_ASSERT(sizeof(CMPIErrorProbableCause) == 4);
ABI_ASSERT(sizeof(CMPIErrorSrcFormat) == 4);
/* This handle and the next four types must hold a pointer, so they grow from 4 to 8 bytes with the
   data model. */
ABI_ASSERT(sizeof(CMPIMsgFileHandle) == ABI_P);
ABI_ASSERT(sizeof(CMPI_THREAD_TYPE) == ABI_P);
ABI_ASSERT(sizeof(CMPI_MUTEX_TYPE) == ABI_P);
ABI_ASSERT(sizeof(CMPI_COND_TYPE) == ABI_P);
ABI_ASSERT(sizeof(CMPI_THREAD_RETURN) == ABI_P);
/* Unlike the thread, mutex and condition types above, the key stays at 4 bytes in both data
   models. */
ABI_ASSERT(sizeof(CMPI_THREAD_KEY_TYPE) == 4);

/* ---- CMPIValue, CMPIData, CMPIStatus ---- */
ABI_SIZE(CMPIValuePtr, 16, 8);
ABI_ASSERT(offsetof(CMPIValuePtr, ptr) == 0);
/* The length follows the pointer directly. On LP64 the struct then ends with 4 bytes of padding if
   the length is a 4-byte count, giving 8 + 4 + 4 = 16; on ILP32 it is 4 + 4 = 8. */
ABI_ASSERT(offsetof(CMPIValuePtr, length) == ABI_P);

#if defined(__i386__)
/* 8-byte scalars are 4-byte aligned inside structs on i386 only. */
#define ABI_DATA_SIZE      12
/* Type and state take bytes 0 to 3, and with 4-byte alignment the value can follow at once: 4 + 8
   = 12 bytes in total. */
#define ABI_DATA_VALUE_OFF 4
#else
/* Here the value needs 8-byte alignment, so 4 bytes of padding follow type and state. The total is
   8 + 16 = 24 on LP64 and 8 + 8 = 16 on armv7. */
#define ABI_DATA_SIZE      ABI_LP(24, 16)
#define ABI_DATA_VALUE_OFF 8
#endif

/* The largest member sets the union's size. On LP64 that is the pointer and length pair at 16
   bytes; on ILP32 the pair is 8 bytes, the same as a 64-bit scalar. */
ABI_SIZE(CMPIValue, 16, 8);
ABI_ASSERT(offsetof(CMPIData, value) == ABI_DATA_VALUE_OFF);
ABI_ASSERT(offsetof(CMPIData, type) == 0);
ABI_ASSERT(offsetof(CMPIData, state) == 2);
/* The total size matters as well as the offsets, because `CMPIData` is returned by value from many
   slots and its size affects how the calling convention returns it. */
ABI_ASSERT(sizeof(CMPIData) == ABI_DATA_SIZE);
/* Members of a union all start at offset 0. These three lines sample scalar, pointer and alias
   names, so turning one of them into a separate struct field would be caught. */
ABI_ASSERT(offsetof(CMPIValue, uint64) == 0 && offsetof(CMPIValue, chars) == 0);
ABI_ASSERT(offsetof(CMPIValue, dataPtr) == 0 && offsetof(CMPIValue, Enum) == 0);
ABI_ASSERT(offsetof(CMPIValue, Double) == 0 && offsetof(CMPIValue, Byte) == 0);

ABI_SIZE(CMPIStatus, 16, 8);
ABI_ASSERT(offsetof(CMPIStatus, rc) == 0);
/* The 4-byte code is followed by padding on LP64, which puts the message pointer at 8. On ILP32 it
   sits at 4 with no gap. */
ABI_ASSERT(offsetof(CMPIStatus, msg) == ABI_P);

/* Each of these lines expands to three assertions, the last one closed by the semicolon written
   here. An object is a pair of pointers, 16 bytes on LP64 and 8 on ILP32; whatever else it needs
   must hang off `hdl`. */
ABI_OBJECT(CMPIContext);
ABI_OBJECT(CMPIResult);
ABI_OBJECT(CMPIError);
ABI_OBJECT(CMPIInstance);
ABI_OBJECT(CMPIObjectPath);
ABI_OBJECT(CMPISelectExp);
ABI_OBJECT(CMPISelectCond);
ABI_OBJECT(CMPISubCond);
ABI_OBJECT(CMPIPredicate);
ABI_OBJECT(CMPIArgs);
ABI_OBJECT(CMPIString);
ABI_OBJECT(CMPIArray);
ABI_OBJECT(CMPIEnumeration);
ABI_OBJECT(CMPIDateTime);
/* The MI objects have the same shape as the encapsulated ones, but their `ft` leads to the MI
   tables checked further down, whose first members are laid out differently. */
ABI_OBJECT(CMPIInstanceMI);
ABI_OBJECT(CMPIAssociationMI);
ABI_OBJECT(CMPIMethodMI);
ABI_OBJECT(CMPIPropertyMI);
ABI_OBJECT(CMPIIndicationMI);

/* ---- broker ---- */
ABI_SIZE(CMPIBroker, 40, 20);
ABI_ASSERT(offsetof(CMPIBroker, hdl) == 0);
/* The broker has no leading version number, yet the plain slot formula fits because all five
   members are pointers: 5 * 8 = 40 and 5 * 4 = 20 bytes. */
ABI_SLOT(CMPIBroker, bft, 1);
ABI_SLOT(CMPIBroker, eft, 2);
ABI_SLOT(CMPIBroker, xft, 3);
ABI_SLOT(CMPIBroker, mft, 4);

/* Two 4-byte members and 19 pointers: 8 + 19 * 8 = 160 on LP64 and 8 + 19 * 4 = 84 on ILP32. */
ABI_SIZE(CMPIBrokerFT, 160, 84);
ABI_ASSERT(offsetof(CMPIBrokerFT, brokerCapabilities) == 0);
ABI_ASSERT(offsetof(CMPIBrokerFT, brokerVersion) == 4);
ABI_ASSERT(offsetof(CMPIBrokerFT, brokerName) == 8);
/* Slots are counted from 0 with both integers included, so the name is slot 2 at offset 8. This is
   slot 3, at 8 + 8 = 16 on LP64 and 8 + 4 = 12 on ILP32. */
ABI_SLOT2(CMPIBrokerFT, prepareAttachThread, 3);
ABI_SLOT2(CMPIBrokerFT, attachThread, 4);
ABI_SLOT2(CMPIBrokerFT, detachThread, 5);
ABI_SLOT2(CMPIBrokerFT, deliverIndication, 6);
ABI_SLOT2(CMPIBrokerFT, enumerateInstanceNames, 7);
ABI_SLOT2(CMPIBrokerFT, getInstance, 8);
ABI_SLOT2(CMPIBrokerFT, createInstance, 9);
ABI_SLOT2(CMPIBrokerFT, modifyInstance, 10);
ABI_SLOT2(CMPIBrokerFT, deleteInstance, 11);
ABI_SLOT2(CMPIBrokerFT, execQuery, 12);
/* `enumerateInstances` comes after `execQuery` in the broker table, not beside
   `enumerateInstanceNames` as in the instance MI table. Copying the order from one table to the
   other would send calls to the wrong function. */
ABI_SLOT2(CMPIBrokerFT, enumerateInstances, 13);
ABI_SLOT2(CMPIBrokerFT, associators, 14);
ABI_SLOT2(CMPIBrokerFT, associatorNames, 15);
ABI_SLOT2(CMPIBrokerFT, references, 16);
ABI_SLOT2(CMPIBrokerFT, referenceNames, 17);
ABI_SLOT2(CMPIBrokerFT, invokeMethod, 18);
ABI_SLOT2(CMPIBrokerFT, setProperty, 19);
ABI_SLOT2(CMPIBrokerFT, getProperty, 20);

/* The integer version takes 4 bytes, and on LP64 4 bytes of padding follow so that the first
   pointer is aligned. It thus fills one whole slot in either model, and 21 slots give 168 or 84
   bytes. */
ABI_SIZE(CMPIBrokerEncFT, 168, 84);
ABI_SLOT(CMPIBrokerEncFT, ftVersion, 0);
ABI_SLOT(CMPIBrokerEncFT, newInstance, 1);
ABI_SLOT(CMPIBrokerEncFT, newObjectPath, 2);
ABI_SLOT(CMPIBrokerEncFT, newArgs, 3);
ABI_SLOT(CMPIBrokerEncFT, newString, 4);
ABI_SLOT(CMPIBrokerEncFT, newArray, 5);
ABI_SLOT(CMPIBrokerEncFT, newDateTime, 6);
ABI_SLOT(CMPIBrokerEncFT, newDateTimeFromBinary, 7);
ABI_SLOT(CMPIBrokerEncFT, newDateTimeFromChars, 8);
ABI_SLOT(CMPIBrokerEncFT, newSelectExp, 9);
ABI_SLOT(CMPIBrokerEncFT, classPathIsA, 10);
ABI_SLOT(CMPIBrokerEncFT, toString, 11);
ABI_SLOT(CMPIBrokerEncFT, isOfType, 12);
ABI_SLOT(CMPIBrokerEncFT, getType, 13);
ABI_SLOT(CMPIBrokerEncFT, getMessage, 14);
ABI_SLOT(CMPIBrokerEncFT, logMessage, 15);
ABI_SLOT(CMPIBrokerEncFT, trace, 16);
ABI_SLOT(CMPIBrokerEncFT, newCMPIError, 17);
ABI_SLOT(CMPIBrokerEncFT, openMessageFile, 18);
ABI_SLOT(CMPIBrokerEncFT, closeMessageFile, 19);
/* The second message lookup is the last slot, far from `getMessage` at 14. Its offset is 20 * 8 =
   160 on LP64, and one more pointer brings the table to 168. */
ABI_SLOT(CMPIBrokerEncFT, getMessage2, 20);

ABI_SIZE(CMPIBrokerExtFT, 168, 84);
ABI_SLOT(CMPIBrokerExtFT, ftVersion, 0);
ABI_SLOT(CMPIBrokerExtFT, resolveFileName, 1);
ABI_SLOT(CMPIBrokerExtFT, newThread, 2);
ABI_SLOT(CMPIBrokerExtFT, joinThread, 3);
ABI_SLOT(CMPIBrokerExtFT, exitThread, 4);
ABI_SLOT(CMPIBrokerExtFT, cancelThread, 5);
ABI_SLOT(CMPIBrokerExtFT, threadSleep, 6);
ABI_SLOT(CMPIBrokerExtFT, threadOnce, 7);
ABI_SLOT(CMPIBrokerExtFT, createThreadKey, 8);
ABI_SLOT(CMPIBrokerExtFT, destroyThreadKey, 9);
ABI_SLOT(CMPIBrokerExtFT, getThreadSpecific, 10);
ABI_SLOT(CMPIBrokerExtFT, setThreadSpecific, 11);
ABI_SLOT(CMPIBrokerExtFT, newMutex, 12);
/* Mutex and condition slots follow the thread-key slots. Several neighbours take similar pointer
   arguments, so a swapped pair might still compile; the offset check is what exposes it. */
ABI_SLOT(CMPIBrokerExtFT, destroyMutex, 13);
ABI_SLOT(CMPIBrokerExtFT, lockMutex, 14);
ABI_SLOT(CMPIBrokerExtFT, unlockMutex, 15);
ABI_SLOT(CMPIBrokerExtFT, newCondition, 16);
ABI_SLOT(CMPIBrokerExtFT, destroyCondition, 17);
ABI_SLOT(CMPIBrokerExtFT, condWait, 18);
ABI_SLOT(CMPIBrokerExtFT, timedCondWait, 19);
ABI_SLOT(CMPIBrokerExtFT, signalCondition, 20);

ABI_SIZE(CMPIBrokerMemFT, 120, 60);
ABI_SLOT(CMPIBrokerMemFT, ftVersion, 0);
ABI_SLOT(CMPIBrokerMemFT, mark, 1);
/* `release` is slot 2 here because `mark` takes slot 1. In the object tables below, `release` is
   slot 1 and `clone` is slot 2, so code written for those tables does not carry over to this one. */
ABI_SLOT(CMPIBrokerMemFT, release, 2);
ABI_SLOT(CMPIBrokerMemFT, cmpiMalloc, 3);
ABI_SLOT(CMPIBrokerMemFT, cmpiCalloc, 4);
ABI_SLOT(CMPIBrokerMemFT, cmpiRealloc, 5);
ABI_SLOT(CMPIBrokerMemFT, cmpiStrDup, 6);
ABI_SLOT(CMPIBrokerMemFT, cmpiFree, 7);
/* The typed free slots follow the raw memory functions, with `freeSelectExp` last at 14. Fifteen
   slots make 120 bytes on LP64 and 60 on ILP32. */
ABI_SLOT(CMPIBrokerMemFT, freeInstance, 8);
ABI_SLOT(CMPIBrokerMemFT, freeObjectPath, 9);
ABI_SLOT(CMPIBrokerMemFT, freeArgs, 10);
ABI_SLOT(CMPIBrokerMemFT, freeString, 11);
ABI_SLOT(CMPIBrokerMemFT, freeArray, 12);
ABI_SLOT(CMPIBrokerMemFT, freeDateTime, 13);
ABI_SLOT(CMPIBrokerMemFT, freeSelectExp, 14);

/* ---- encapsulated object tables ---- */
ABI_SIZE(CMPIContextFT, 56, 28);
ABI_SLOT(CMPIContextFT, ftVersion, 0);
ABI_SLOT(CMPIContextFT, release, 1);
ABI_SLOT(CMPIContextFT, clone, 2);
ABI_SLOT(CMPIContextFT, getEntry, 3);
ABI_SLOT(CMPIContextFT, getEntryAt, 4);
ABI_SLOT(CMPIContextFT, getEntryCount, 5);
ABI_SLOT(CMPIContextFT, addEntry, 6);

ABI_SIZE(CMPIResultFT, 64, 32);
/* `ftVersion` is not asserted for this table, but the first pointer at slot 1 leaves room for
   exactly one pointer-sized slot in front of it. */
ABI_SLOT(CMPIResultFT, release, 1);
ABI_SLOT(CMPIResultFT, clone, 2);
ABI_SLOT(CMPIResultFT, returnData, 3);
ABI_SLOT(CMPIResultFT, returnInstance, 4);
ABI_SLOT(CMPIResultFT, returnObjectPath, 5);
ABI_SLOT(CMPIResultFT, returnDone, 6);
ABI_SLOT(CMPIResultFT, returnError, 7);

ABI_SIZE(CMPIInstanceFT, 88, 44);
ABI_SLOT(CMPIInstanceFT, release, 1);
ABI_SLOT(CMPIInstanceFT, clone, 2);
ABI_SLOT(CMPIInstanceFT, getProperty, 3);
ABI_SLOT(CMPIInstanceFT, getPropertyAt, 4);
ABI_SLOT(CMPIInstanceFT, getPropertyCount, 5);
ABI_SLOT(CMPIInstanceFT, setProperty, 6);
ABI_SLOT(CMPIInstanceFT, getObjectPath, 7);
ABI_SLOT(CMPIInstanceFT, setPropertyFilter, 8);
ABI_SLOT(CMPIInstanceFT, setObjectPath, 9);
ABI_SLOT(CMPIInstanceFT, setPropertyWithOrigin, 10);

/* Twenty slots give 160 bytes on LP64, the same as the 21-member broker table with its two packed
   integers. On ILP32 they differ, 80 against 84, which shows why both sizes are written out. */
ABI_SIZE(CMPIObjectPathFT, 160, 80);
ABI_SLOT(CMPIObjectPathFT, release, 1);
ABI_SLOT(CMPIObjectPathFT, clone, 2);
ABI_SLOT(CMPIObjectPathFT, setNameSpace, 3);
ABI_SLOT(CMPIObjectPathFT, getNameSpace, 4);
ABI_SLOT(CMPIObjectPathFT, setHostname, 5);
ABI_SLOT(CMPIObjectPathFT, getHostname, 6);
ABI_SLOT(CMPIObjectPathFT, setClassName, 7);
ABI_SLOT(CMPIObjectPathFT, getClassName, 8);
ABI_SLOT(CMPIObjectPathFT, addKey, 9);
ABI_SLOT(CMPIObjectPathFT, getKey, 10);
ABI_SLOT(CMPIObjectPathFT, getKeyAt, 11);
ABI_SLOT(CMPIObjectPathFT, getKeyCount, 12);
ABI_SLOT(CMPIObjectPathFT, setNameSpaceFromObjectPath, 13);
ABI_SLOT(CMPIObjectPathFT, setHostAndNameSpaceFromObjectPath, 14);
ABI_SLOT(CMPIObjectPathFT, getClassQualifier, 15);
ABI_SLOT(CMPIObjectPathFT, getPropertyQualifier, 16);
ABI_SLOT(CMPIObjectPathFT, getMethodQualifier, 17);
ABI_SLOT(CMPIObjectPathFT, getParameterQualifier, 18);
ABI_SLOT(CMPIObjectPathFT, toString, 19);

ABI_SIZE(CMPIArgsFT, 56, 28);
ABI_SLOT(CMPIArgsFT, release, 1);
ABI_SLOT(CMPIArgsFT, clone, 2);
ABI_SLOT(CMPIArgsFT, addArg, 3);
ABI_SLOT(CMPIArgsFT, getArg, 4);
ABI_SLOT(CMPIArgsFT, getArgAt, 5);
ABI_SLOT(CMPIArgsFT, getArgCount, 6);

ABI_SIZE(CMPIStringFT, 32, 16);
ABI_SLOT(CMPIStringFT, release, 1);
ABI_SLOT(CMPIStringFT, clone, 2);
ABI_SLOT(CMPIStringFT, getCharPtr, 3);

ABI_SIZE(CMPIArrayFT, 56, 28);
ABI_SLOT(CMPIArrayFT, release, 1);
ABI_SLOT(CMPIArrayFT, clone, 2);
ABI_SLOT(CMPIArrayFT, getSize, 3);
ABI_SLOT(CMPIArrayFT, getSimpleType, 4);
ABI_SLOT(CMPIArrayFT, getElementAt, 5);
ABI_SLOT(CMPIArrayFT, setElementAt, 6);

ABI_SIZE(CMPIEnumerationFT, 48, 24);
ABI_SLOT(CMPIEnumerationFT, release, 1);
ABI_SLOT(CMPIEnumerationFT, clone, 2);
ABI_SLOT(CMPIEnumerationFT, getNext, 3);
ABI_SLOT(CMPIEnumerationFT, hasNext, 4);
ABI_SLOT(CMPIEnumerationFT, toArray, 5);

ABI_SIZE(CMPIDateTimeFT, 48, 24);
ABI_SLOT(CMPIDateTimeFT, release, 1);
ABI_SLOT(CMPIDateTimeFT, clone, 2);
ABI_SLOT(CMPIDateTimeFT, getBinaryFormat, 3);
ABI_SLOT(CMPIDateTimeFT, getStringFormat, 4);
ABI_SLOT(CMPIDateTimeFT, isInterval, 5);

/* Twenty-seven slots, 27 * 8 = 216 or 27 * 4 = 108 bytes: the version, release and clone, fifteen
   getters and nine setters. */
ABI_SIZE(CMPIErrorFT, 216, 108);
ABI_SLOT(CMPIErrorFT, ftVersion, 0);
ABI_SLOT(CMPIErrorFT, release, 1);
ABI_SLOT(CMPIErrorFT, clone, 2);
ABI_SLOT(CMPIErrorFT, getErrorType, 3);
ABI_SLOT(CMPIErrorFT, getOtherErrorType, 4);
ABI_SLOT(CMPIErrorFT, getOwningEntity, 5);
ABI_SLOT(CMPIErrorFT, getMessageID, 6);
ABI_SLOT(CMPIErrorFT, getMessage, 7);
ABI_SLOT(CMPIErrorFT, getPerceivedSeverity, 8);
ABI_SLOT(CMPIErrorFT, getProbableCause, 9);
ABI_SLOT(CMPIErrorFT, getProbableCauseDescription, 10);
ABI_SLOT(CMPIErrorFT, getRecommendedActions, 11);
ABI_SLOT(CMPIErrorFT, getErrorSource, 12);
ABI_SLOT(CMPIErrorFT, getErrorSourceFormat, 13);
ABI_SLOT(CMPIErrorFT, getOtherErrorSourceFormat, 14);
ABI_SLOT(CMPIErrorFT, getCIMStatusCode, 15);
ABI_SLOT(CMPIErrorFT, getCIMStatusCodeDescription, 16);
ABI_SLOT(CMPIErrorFT, getMessageArguments, 17);
/* Setters exist for nine of the fifteen getters, so a setter's slot is not a fixed distance from
   its getter. The error type goes from 3 to 18, the error source from 12 to 22, and the message
   arguments from 17 to 26. */
ABI_SLOT(CMPIErrorFT, setErrorType, 18);
ABI_SLOT(CMPIErrorFT, setOtherErrorType, 19);
ABI_SLOT(CMPIErrorFT, setProbableCauseDescription, 20);
ABI_SLOT(CMPIErrorFT, setRecommendedActions, 21);
ABI_SLOT(CMPIErrorFT, setErrorSource, 22);
ABI_SLOT(CMPIErrorFT, setErrorSourceFormat, 23);
ABI_SLOT(CMPIErrorFT, setOtherErrorSourceFormat, 24);
ABI_SLOT(CMPIErrorFT, setCIMStatusCodeDescription, 25);
ABI_SLOT(CMPIErrorFT, setMessageArguments, 26);

ABI_SIZE(CMPISelectExpFT, 64, 32);
ABI_SLOT(CMPISelectExpFT, release, 1);
ABI_SLOT(CMPISelectExpFT, clone, 2);
ABI_SLOT(CMPISelectExpFT, evaluate, 3);
ABI_SLOT(CMPISelectExpFT, getString, 4);
ABI_SLOT(CMPISelectExpFT, getDOC, 5);
ABI_SLOT(CMPISelectExpFT, getCOD, 6);
/* The accessor variant is slot 7 here but slot 4 in the predicate table, although both members
   have the same name. */
ABI_SLOT(CMPISelectExpFT, evaluateUsingAccessor, 7);

ABI_SIZE(CMPISelectCondFT, 40, 20);
ABI_SLOT(CMPISelectCondFT, ftVersion, 0);
ABI_SLOT(CMPISelectCondFT, release, 1);
ABI_SLOT(CMPISelectCondFT, clone, 2);
ABI_SLOT(CMPISelectCondFT, getCountAndType, 3);
ABI_SLOT(CMPISelectCondFT, getSubCondAt, 4);

ABI_SIZE(CMPISubCondFT, 48, 24);
ABI_SLOT(CMPISubCondFT, release, 1);
ABI_SLOT(CMPISubCondFT, clone, 2);
ABI_SLOT(CMPISubCondFT, getCount, 3);
ABI_SLOT(CMPISubCondFT, getPredicateAt, 4);
ABI_SLOT(CMPISubCondFT, getPredicate, 5);

ABI_SIZE(CMPIPredicateFT, 40, 20);
ABI_SLOT(CMPIPredicateFT, release, 1);
ABI_SLOT(CMPIPredicateFT, clone, 2);
ABI_SLOT(CMPIPredicateFT, getData, 3);
ABI_SLOT(CMPIPredicateFT, evaluateUsingAccessor, 4);

/* ---- MI tables ---- */
ABI_SIZE(CMPIInstanceMIFT, 80, 44);
ABI_ASSERT(offsetof(CMPIInstanceMIFT, ftVersion) == 0);
ABI_ASSERT(offsetof(CMPIInstanceMIFT, miVersion) == 4);
ABI_ASSERT(offsetof(CMPIInstanceMIFT, miName) == 8);
/* In each of the five MI tables `cleanup` is slot 3, right after the two integers and the name.
   Its offset is 16 on LP64 and 12 on ILP32. */
ABI_SLOT2(CMPIInstanceMIFT, cleanup, 3);
ABI_SLOT2(CMPIInstanceMIFT, enumerateInstanceNames, 4);
ABI_SLOT2(CMPIInstanceMIFT, enumerateInstances, 5);
ABI_SLOT2(CMPIInstanceMIFT, getInstance, 6);
ABI_SLOT2(CMPIInstanceMIFT, createInstance, 7);
ABI_SLOT2(CMPIInstanceMIFT, modifyInstance, 8);
ABI_SLOT2(CMPIInstanceMIFT, deleteInstance, 9);
ABI_SLOT2(CMPIInstanceMIFT, execQuery, 10);

ABI_SIZE(CMPIAssociationMIFT, 56, 32);
ABI_ASSERT(offsetof(CMPIAssociationMIFT, miVersion) == 4);
ABI_ASSERT(offsetof(CMPIAssociationMIFT, miName) == 8);
ABI_SLOT2(CMPIAssociationMIFT, cleanup, 3);
ABI_SLOT2(CMPIAssociationMIFT, associators, 4);
ABI_SLOT2(CMPIAssociationMIFT, associatorNames, 5);
ABI_SLOT2(CMPIAssociationMIFT, references, 6);
ABI_SLOT2(CMPIAssociationMIFT, referenceNames, 7);

/* The smallest MI table: 8 bytes of integers and three pointers, so 8 + 24 = 32 on LP64 and 8 + 12
   = 20 on ILP32. */
ABI_SIZE(CMPIMethodMIFT, 32, 20);
ABI_ASSERT(offsetof(CMPIMethodMIFT, miVersion) == 4);
ABI_ASSERT(offsetof(CMPIMethodMIFT, miName) == 8);
ABI_SLOT2(CMPIMethodMIFT, cleanup, 3);
ABI_SLOT2(CMPIMethodMIFT, invokeMethod, 4);

ABI_SIZE(CMPIPropertyMIFT, 48, 28);
/* The two version members and the name are not asserted by name here. `cleanup` at 16 or 12 still
   fixes how much space they occupy together. */
ABI_SLOT2(CMPIPropertyMIFT, cleanup, 3);
ABI_SLOT2(CMPIPropertyMIFT, setProperty, 4);
ABI_SLOT2(CMPIPropertyMIFT, getProperty, 5);
ABI_SLOT2(CMPIPropertyMIFT, setPropertyWithOrigin, 6);

ABI_SIZE(CMPIIndicationMIFT, 72, 40);
ABI_SLOT2(CMPIIndicationMIFT, cleanup, 3);
ABI_SLOT2(CMPIIndicationMIFT, authorizeFilter, 4);
ABI_SLOT2(CMPIIndicationMIFT, mustPoll, 5);
ABI_SLOT2(CMPIIndicationMIFT, activateFilter, 6);
ABI_SLOT2(CMPIIndicationMIFT, deActivateFilter, 7);
ABI_SLOT2(CMPIIndicationMIFT, enableIndications, 8);
ABI_SLOT2(CMPIIndicationMIFT, disableIndications, 9);

/* ---- constants ---- */
ABI_ASSERT(CMPI_null == 0 && CMPI_SIMPLE == 2 && CMPI_boolean == 2);
/* Scalar types are small numbers grouped by a base value. The real base is 8, shared by the 32-bit
   type, and the 64-bit type adds 4 to make 12. */
ABI_ASSERT(CMPI_char16 == 3 && CMPI_REAL == 8 && CMPI_real32 == 8);
ABI_ASSERT(CMPI_real64 == 12);
/* Integer widths advance in steps of 16 from the base: 128, 144, 160 and 176 for 8, 16, 32 and 64
   bits. */
ABI_ASSERT(CMPI_UINT == 128 && CMPI_uint8 == 128 && CMPI_uint16 == 144);
ABI_ASSERT(CMPI_uint32 == 160 && CMPI_uint64 == 176);
/* The signed base is the unsigned base plus 64, so signed types contain the 128 bit too: 192 & 128
   is nonzero. Testing that bit alone does not prove a type unsigned. */
ABI_ASSERT(CMPI_SINT == 192 && CMPI_sint8 == 192 && CMPI_sint16 == 208);
ABI_ASSERT(CMPI_sint32 == 224 && CMPI_sint64 == 240 && CMPI_INTEGER == 192);
/* Encapsulated types start at 4096 and advance by 256. The group base equals its first member,
   `CMPI_instance`, so the bare number can mean either the group or that type. */
ABI_ASSERT(CMPI_ENC == 4096 && CMPI_instance == 4096 && CMPI_ref == 4352);
ABI_ASSERT(CMPI_args == 4608 && CMPI_class == 4864 && CMPI_filter == 5120);
ABI_ASSERT(CMPI_enumeration == 5376 && CMPI_string == 5632);
ABI_ASSERT(CMPI_chars == 5888 && CMPI_dateTime == 6144);
ABI_ASSERT(CMPI_ptr == 6400 && CMPI_charsptr == 6656 && CMPI_ARRAY == 8192);

/* An array type is the element type plus 8192. For strings that is 8192 + 5632 = 13824, and
   clearing the 8192 bit gives the element type back. The largest element type above, 6656, leaves
   that bit free. */
ABI_ASSERT(CMPI_SIMPLEA == 8194 && CMPI_booleanA == 8194);
ABI_ASSERT(CMPI_char16A == 8195 && CMPI_REALA == 8200 && CMPI_real32A == 8200);
ABI_ASSERT(CMPI_real64A == 8204 && CMPI_UINTA == 8320 && CMPI_uint8A == 8320);
ABI_ASSERT(CMPI_uint16A == 8336 && CMPI_uint32A == 8352);
ABI_ASSERT(CMPI_uint64A == 8368 && CMPI_SINTA == 8384 && CMPI_sint8A == 8384);
ABI_ASSERT(CMPI_sint16A == 8400 && CMPI_sint32A == 8416);
ABI_ASSERT(CMPI_sint64A == 8432 && CMPI_INTEGERA == 8384);
ABI_ASSERT(CMPI_ENCA == 12288 && CMPI_stringA == 13824);
ABI_ASSERT(CMPI_charsA == 14080 && CMPI_dateTimeA == 14336);
ABI_ASSERT(CMPI_instanceA == 12288 && CMPI_refA == 12544);
ABI_ASSERT(CMPI_charsptrA == 14848);

/* Key types reuse the numbers of ordinary ones: an integer key is `CMPI_sint64` at 240, and a
   string key is `CMPI_string` at 5632. */
ABI_ASSERT(CMPI_keyInteger == 240 && CMPI_keyString == 5632);
ABI_ASSERT(CMPI_keyBoolean == 2 && CMPI_keyRef == 4352);
/* These string kinds OR the string type with what the text represents. For numbers, 5632 | 240 =
   5872 for integers and 5632 | 12 = 5644 for reals, while 5632 | 240 | 12 = 5884 covers both. */
ABI_ASSERT(CMPI_charString == 5632 && CMPI_integerString == 5872);
ABI_ASSERT(CMPI_realString == 5644 && CMPI_numericString == 5884);
ABI_ASSERT(CMPI_booleanString == 5634 && CMPI_dateTimeString == 7680);
/* These values are not unique: 5888 is also `CMPI_chars`, and 7680 is also `CMPI_dateTimeString`.
   A switch listing both names of such a pair would not compile. */
ABI_ASSERT(CMPI_classNameString == 5888 && CMPI_nameString == 7680);
ABI_ASSERT(CMPI_Byte == CMPI_sint8 && CMPI_Long == CMPI_sint64);
ABI_ASSERT(CMPI_Float == CMPI_real32 && CMPI_DoubleA == CMPI_real64A);

/* A good value is the absence of state bits, so it must be compared with zero and cannot be
   masked. The other states are separate bits and can be combined, such as 0x100 | 0x200 = 0x300
   for a null key. */
ABI_ASSERT(CMPI_goodValue == 0 && CMPI_nullValue == 0x100);
ABI_ASSERT(CMPI_keyValue == 0x200 && CMPI_notFound == 0x400);
ABI_ASSERT(CMPI_badValue == 0x8000);

ABI_ASSERT(CMPI_RC_OK == 0 && CMPI_RC_ERR_FAILED == 1);
ABI_ASSERT(CMPI_RC_ERR_ACCESS_DENIED == 2);
ABI_ASSERT(CMPI_RC_ERR_INVALID_NAMESPACE == 3);
ABI_ASSERT(CMPI_RC_ERR_INVALID_PARAMETER == 4);
ABI_ASSERT(CMPI_RC_ERR_INVALID_CLASS == 5 && CMPI_RC_ERR_NOT_FOUND == 6);
ABI_ASSERT(CMPI_RC_ERR_NOT_SUPPORTED == 7);
ABI_ASSERT(CMPI_RC_ERR_CLASS_HAS_CHILDREN == 8);
ABI_ASSERT(CMPI_RC_ERR_CLASS_HAS_INSTANCES == 9);
ABI_ASSERT(CMPI_RC_ERR_INVALID_SUPERCLASS == 10);
ABI_ASSERT(CMPI_RC_ERR_ALREADY_EXISTS == 11);
ABI_ASSERT(CMPI_RC_ERR_NO_SUCH_PROPERTY == 12);
ABI_ASSERT(CMPI_RC_ERR_TYPE_MISMATCH == 13);
ABI_ASSERT(CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED == 14);
ABI_ASSERT(CMPI_RC_ERR_INVALID_QUERY == 15);
ABI_ASSERT(CMPI_RC_ERR_METHOD_NOT_AVAILABLE == 16);
ABI_ASSERT(CMPI_RC_ERR_METHOD_NOT_FOUND == 17);
/* The numbering jumps from 17 to 50 here, and these two are nonzero. A bare comparison with
   `CMPI_RC_OK` therefore does not separate them from the error codes. */
ABI_ASSERT(CMPI_RC_DO_NOT_UNLOAD == 50 && CMPI_RC_NEVER_UNLOAD == 51);
ABI_ASSERT(CMPI_RC_ERR_INVALID_HANDLE == 60);
ABI_ASSERT(CMPI_RC_ERR_INVALID_DATA_TYPE == 61);
ABI_ASSERT(CMPI_RC_ERROR_SYSTEM == 100 && CMPI_RC_ERROR == 200);

/* Each flag is its own bit, so callers OR them together: 1 | 8 = 9 asks for the first and the
   last. */
ABI_ASSERT(CMPI_FLAG_LocalOnly == 1 && CMPI_FLAG_DeepInheritance == 2);
ABI_ASSERT(CMPI_FLAG_IncludeQualifiers == 4);
ABI_ASSERT(CMPI_FLAG_IncludeClassOrigin == 8);

/* Class values are cumulative, each holding the bits of the lower ones: 1, then 1 | 2 = 3, then 3
   | 4 = 7. */
ABI_ASSERT(CMPI_MB_Class_0 == 1 && CMPI_MB_Class_1 == 3 && CMPI_MB_Class_2 == 7);
ABI_ASSERT(CMPI_MB_Supports_PropertyMI == 0x100);
ABI_ASSERT(CMPI_MB_Supports_IndicationMI == 0x200);
ABI_ASSERT(CMPI_MB_Supports_IndicationPolling == 0x400);
ABI_ASSERT(CMPI_MB_Supports_QueryNormalization == 0x800);
ABI_ASSERT(CMPI_MB_Supports_Qualifier == 0x1000);
/* The schema value contains the qualifier bit 0x1000. A test for it must compare the masked result
   with 0x3000, since a nonzero result could come from qualifier support alone. */
ABI_ASSERT(CMPI_MB_Supports_Schema == 0x3000);
ABI_ASSERT(CMPI_MB_Supports_MemEnhancements == 0x4000);
ABI_ASSERT(CMPI_MB_Supports_Extended_Error == 0x8000);
/* The values in this second group build on the read bit, except the last: association traversal is
   1 | 8 = 9, and query normalization is 0x11 | 0x20 = 0x31. */
ABI_ASSERT(CMPI_MB_BasicRead == 1 && CMPI_MB_BasicWrite == 3);
ABI_ASSERT(CMPI_MB_InstanceManipulation == 7);
ABI_ASSERT(CMPI_MB_AssociationTraversal == 9);
ABI_ASSERT(CMPI_MB_QueryExecution == 0x11);
ABI_ASSERT(CMPI_MB_QueryNormalization == 0x31);
ABI_ASSERT(CMPI_MB_Indications == 0x81);
ABI_ASSERT(CMPI_MB_BasicQualifierSupport == 0x47);
/* This has the same value as `CMPI_MB_Supports_PropertyMI`, so a number with this bit set can be
   read only by knowing which group it belongs to. */
ABI_ASSERT(CMPI_MB_OSEncapsulationSupport == 0x100);

/* From 1 to 12 each odd operator is followed by its negation: 3 is less than and 4 is greater than
   or equal. Inserting an operator would break that pairing as well as the numbers. */
ABI_ASSERT(CMPI_PredOp_Equals == 1 && CMPI_PredOp_NotEquals == 2);
ABI_ASSERT(CMPI_PredOp_LessThan == 3);
ABI_ASSERT(CMPI_PredOp_GreaterThanOrEquals == 4);
ABI_ASSERT(CMPI_PredOp_GreaterThan == 5);
ABI_ASSERT(CMPI_PredOp_LessThanOrEquals == 6);
ABI_ASSERT(CMPI_PredOp_Isa == 7 && CMPI_PredOp_NotIsa == 8);
ABI_ASSERT(CMPI_PredOp_Like == 9 && CMPI_PredOp_NotLike == 10);
ABI_ASSERT(CMPI_PredOp_Not_Null == 11 && CMPI_PredOp_Null == 12);
ABI_ASSERT(CMPI_PredOp_And == 13 && CMPI_PredOp_Or == 14);
/* Severities are not ordered by seriousness: a warning is 3 but an informational message is 2 and
   an error 1. Filtering with a less-than comparison would give odd results. */
ABI_ASSERT(CMPI_SEV_ERROR == 1 && CMPI_SEV_INFO == 2);
ABI_ASSERT(CMPI_SEV_WARNING == 3 && CMPI_DEV_DEBUG == 4);
/* Trace levels number things differently from severities. A warning is 2 here and 3 there, so the
   two sets cannot be exchanged. */
ABI_ASSERT(CMPI_LEV_INFO == 1 && CMPI_LEV_WARNING == 2);
ABI_ASSERT(CMPI_LEV_VERBOSE == 3);
ABI_ASSERT(CMPI_COND_DOC == 0 && CMPI_COND_COD == 1);
ABI_ASSERT(UnknownErrorType == 0 && OtherErrorType == 1);
ABI_ASSERT(CommunicationsError == 2 && QualityOfServiceError == 3);
ABI_ASSERT(SoftwareError == 4 && HardwareError == 5);
ABI_ASSERT(EnvironmentalError == 6 && SecurityError == 7);
ABI_ASSERT(Oversubscription_Error == 8 && UnavailableResourceError == 9);
ABI_ASSERT(UnsupportedOperationError == 10);
/* The value 1 is skipped, so low severity is 2 and fatal is 5. */
ABI_ASSERT(ErrorSevUnknown == 0 && ErrorSevLow == 2 && ErrorSevMedium == 3);
ABI_ASSERT(ErrorSevHigh == 4 && ErrorSevFatal == 5);
ABI_ASSERT(ErrorProbCauseUnknown == 0 && ErrorProbCauseOther == 1);
/* The long list of causes is checked at its ends. Where the values between are numbered
   implicitly, one missing or extra entry shifts the final 130. */
ABI_ASSERT(Adapter_Card_Error == 2 && Unexpected_Information == 130);
ABI_ASSERT(CMPIErrSrcUnknown == 0 && CMPIErrSrcOther == 1);
ABI_ASSERT(CIMObjectHandle == 2);

#endif /* CMPI_ABI_EXPECT_H */
