// The layout checks compiled as C++, plus what only C++ can check: the
// by-value types stay trivially copyable (else they would be returned
// through a hidden pointer), and the slot signatures of the tables that
// providers fill or call are exactly the interface's.
#include <pthread.h>

#include <type_traits>

#include "abi_expect.h"
#include "every_macro.h"

// Trivial copying is what lets a small struct be passed and returned as plain bytes, and standard
// layout is what makes `offsetof` and sharing with C well defined. `#T` joins the literal after
// it, so the message names the type. The `_v` traits need C++17.
#define ABI_POD(T)                                                                 \
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>, \
                  #T " must stay a plain C type")
// `decltype` reads a member's declared type without an object. The comparison is exact, so a lost
// `const` or a changed integer type fails even where an ordinary call would convert silently.
#define ABI_SIG(T, m, ...) static_assert(std::is_same_v<decltype(T::m), __VA_ARGS__>, #T "." #m)

using Ctx = const CMPIContext *;
using Rslt = const CMPIResult *;
using Cop = const CMPIObjectPath *;
using Mb = const CMPIBroker *;
using Str = const char *;
using Props = const char **;

// The first three types travel by value through the slots. The broker, MI objects and tables are
// reached through pointers, but must still be plain structs that C code can fill in.
ABI_POD(CMPIValue);
ABI_POD(CMPIData);
ABI_POD(CMPIStatus);
ABI_POD(CMPIBroker);
ABI_POD(CMPIInstanceMI);
ABI_POD(CMPIInstanceMIFT);
ABI_POD(CMPIMethodMIFT);
ABI_POD(CMPIAssociationMIFT);
ABI_POD(CMPIString);
// `bool` has the same size and also passes the shared header's unsigned test, so it needs its own
// check. It would also change values, since storing 2 in a `bool` gives 1.
static_assert(!std::is_same_v<CMPIBoolean, bool>);
// The shared header fixes the key at 4 bytes; this ties it to the platform's own thread key, which
// the broker's key type must match in size.
static_assert(sizeof(CMPI_THREAD_KEY_TYPE) == sizeof(pthread_key_t));

// Both version members are plain `int` here but `unsigned int` in the broker table. The offset
// checks cannot see that difference.
ABI_SIG(CMPIInstanceMIFT, ftVersion, int);
ABI_SIG(CMPIInstanceMIFT, miVersion, int);
ABI_SIG(CMPIInstanceMIFT, miName, const char *);
ABI_SIG(CMPIInstanceMIFT, cleanup, CMPIStatus (*)(CMPIInstanceMI *, Ctx, CMPIBoolean));
ABI_SIG(CMPIInstanceMIFT, enumerateInstanceNames, CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop));
// `getInstance` has this same signature, so swapping the two members would pass here. The slot
// offsets in the shared header catch such a swap, and the two sets of checks are needed together.
ABI_SIG(CMPIInstanceMIFT, enumerateInstances,
        CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop, Props));
ABI_SIG(CMPIInstanceMIFT, getInstance, CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop, Props));
ABI_SIG(CMPIInstanceMIFT, createInstance,
        CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop, const CMPIInstance *));
// Modifying takes both the new instance and a property list, whereas creating takes the instance
// alone.
ABI_SIG(CMPIInstanceMIFT, modifyInstance,
        CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop, const CMPIInstance *, Props));
ABI_SIG(CMPIInstanceMIFT, deleteInstance, CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop));
ABI_SIG(CMPIInstanceMIFT, execQuery, CMPIStatus (*)(CMPIInstanceMI *, Ctx, Rslt, Cop, Str, Str));

ABI_SIG(CMPIAssociationMIFT, cleanup, CMPIStatus (*)(CMPIAssociationMI *, Ctx, CMPIBoolean));
// Four strings in a row have one type, so their order cannot be checked here. The name-returning
// variant below differs by dropping the property list.
ABI_SIG(CMPIAssociationMIFT, associators,
        CMPIStatus (*)(CMPIAssociationMI *, Ctx, Rslt, Cop, Str, Str, Str, Str, Props));
ABI_SIG(CMPIAssociationMIFT, associatorNames,
        CMPIStatus (*)(CMPIAssociationMI *, Ctx, Rslt, Cop, Str, Str, Str, Str));
ABI_SIG(CMPIAssociationMIFT, references,
        CMPIStatus (*)(CMPIAssociationMI *, Ctx, Rslt, Cop, Str, Str, Props));
ABI_SIG(CMPIAssociationMIFT, referenceNames,
        CMPIStatus (*)(CMPIAssociationMI *, Ctx, Rslt, Cop, Str, Str));

ABI_SIG(CMPIMethodMIFT, cleanup, CMPIStatus (*)(CMPIMethodMI *, Ctx, CMPIBoolean));
// The two argument lists differ only in `const`: the first is input, while the second is writable
// so the method can fill in results.
ABI_SIG(CMPIMethodMIFT, invokeMethod,
        CMPIStatus (*)(CMPIMethodMI *, Ctx, Rslt, Cop, Str, const CMPIArgs *, CMPIArgs *));

// The new value arrives as a whole `CMPIData` by value. The broker's slot of the same name takes a
// value pointer and a separate type instead.
ABI_SIG(CMPIPropertyMIFT, setProperty,
        CMPIStatus (*)(CMPIPropertyMI *, Ctx, Rslt, Cop, Str, CMPIData));
ABI_SIG(CMPIPropertyMIFT, getProperty, CMPIStatus (*)(CMPIPropertyMI *, Ctx, Rslt, Cop, Str));
ABI_SIG(CMPIIndicationMIFT, mustPoll,
        CMPIStatus (*)(CMPIIndicationMI *, Ctx, const CMPISelectExp *, Str, Cop));
// Enabling reports a `CMPIStatus`, so an implementation declared as returning `void` does not fit
// this slot.
ABI_SIG(CMPIIndicationMIFT, enableIndications, CMPIStatus (*)(CMPIIndicationMI *, Ctx));

ABI_SIG(CMPIBrokerFT, brokerCapabilities, unsigned int);
ABI_SIG(CMPIBrokerFT, brokerVersion, unsigned int);
ABI_SIG(CMPIBrokerFT, prepareAttachThread, CMPIContext *(*)(Mb, Ctx));
ABI_SIG(CMPIBrokerFT, attachThread, CMPIStatus (*)(Mb, Ctx));
// Broker calls return their object directly and report the status through the last pointer. The MI
// functions work the other way round: they return the status and deliver objects through the
// result argument.
ABI_SIG(CMPIBrokerFT, enumerateInstanceNames, CMPIEnumeration *(*)(Mb, Ctx, Cop, CMPIStatus *));
ABI_SIG(CMPIBrokerFT, getInstance, CMPIInstance *(*)(Mb, Ctx, Cop, Props, CMPIStatus *));
ABI_SIG(CMPIBrokerFT, enumerateInstances, CMPIEnumeration *(*)(Mb, Ctx, Cop, Props, CMPIStatus *));
ABI_SIG(CMPIBrokerFT, associators,
        CMPIEnumeration *(*)(Mb, Ctx, Cop, Str, Str, Str, Str, Props, CMPIStatus *));
// The result comes back as a `CMPIData` by value, which is one reason that type must stay
// trivially copyable.
ABI_SIG(CMPIBrokerFT, invokeMethod,
        CMPIData (*)(Mb, Ctx, Cop, Str, const CMPIArgs *, CMPIArgs *, CMPIStatus *));
ABI_SIG(CMPIBrokerFT, setProperty, CMPIStatus (*)(Mb, Ctx, Cop, Str, const CMPIValue *, CMPIType));

ABI_SIG(CMPIBrokerEncFT, newInstance, CMPIInstance *(*)(Mb, Cop, CMPIStatus *));
ABI_SIG(CMPIBrokerEncFT, newObjectPath, CMPIObjectPath *(*)(Mb, Str, Str, CMPIStatus *));
ABI_SIG(CMPIBrokerEncFT, newArgs, CMPIArgs *(*)(Mb, CMPIStatus *));
ABI_SIG(CMPIBrokerEncFT, newString, CMPIString *(*)(Mb, Str, CMPIStatus *));
ABI_SIG(CMPIBrokerEncFT, newArray, CMPIArray *(*)(Mb, CMPICount, CMPIType, CMPIStatus *));
// The 64-bit number comes first and the boolean second. Both are integers, so a caller that
// swapped them would still compile.
ABI_SIG(CMPIBrokerEncFT, newDateTimeFromBinary,
        CMPIDateTime *(*)(Mb, CMPIUint64, CMPIBoolean, CMPIStatus *));
ABI_SIG(CMPIBrokerEncFT, classPathIsA, CMPIBoolean (*)(Mb, Cop, Str, CMPIStatus *));
// The argument count is a fixed parameter placed before the ellipsis, and the status pointer comes
// before the count. A variadic function pointer is a distinct type, so losing the ellipsis fails
// here.
ABI_SIG(CMPIBrokerEncFT, getMessage, CMPIString *(*)(Mb, Str, Str, CMPIStatus *, CMPICount, ...));
ABI_SIG(CMPIBrokerEncFT, logMessage, CMPIStatus (*)(Mb, int, Str, Str, const CMPIString *));
// The file handle stands between the message id and the default text; otherwise the order matches
// `getMessage`.
ABI_SIG(CMPIBrokerEncFT, getMessage2,
        CMPIString *(*)(Mb, Str, CMPIMsgFileHandle, Str, CMPIStatus *, CMPICount, ...));

ABI_SIG(CMPIContextFT, getEntry, CMPIData (*)(Ctx, Str, CMPIStatus *));
// The value is passed as a pointer with its type beside it, because a bare `CMPIValue` union does
// not record which member is in use.
ABI_SIG(CMPIResultFT, returnData, CMPIStatus (*)(Rslt, const CMPIValue *, CMPIType));
ABI_SIG(CMPIResultFT, returnInstance, CMPIStatus (*)(Rslt, const CMPIInstance *));
ABI_SIG(CMPIResultFT, returnObjectPath, CMPIStatus (*)(Rslt, Cop));
ABI_SIG(CMPIResultFT, returnDone, CMPIStatus (*)(Rslt));
ABI_SIG(CMPIInstanceFT, getProperty, CMPIData (*)(const CMPIInstance *, Str, CMPIStatus *));
ABI_SIG(CMPIInstanceFT, getPropertyAt,
        CMPIData (*)(const CMPIInstance *, CMPICount, CMPIString **, CMPIStatus *));
ABI_SIG(CMPIInstanceFT, getPropertyCount, CMPICount (*)(const CMPIInstance *, CMPIStatus *));
// The instance is `const` even though a property is being set. The qualifier covers just the outer
// pair of pointers, not the data behind `hdl`.
ABI_SIG(CMPIInstanceFT, setProperty,
        CMPIStatus (*)(const CMPIInstance *, Str, const CMPIValue *, CMPIType));
ABI_SIG(CMPIInstanceFT, getObjectPath, CMPIObjectPath *(*)(const CMPIInstance *, CMPIStatus *));
ABI_SIG(CMPIObjectPathFT, release, CMPIStatus (*)(CMPIObjectPath *));
ABI_SIG(CMPIObjectPathFT, clone, CMPIObjectPath *(*)(Cop, CMPIStatus *));
ABI_SIG(CMPIObjectPathFT, getNameSpace, CMPIString *(*)(Cop, CMPIStatus *));
ABI_SIG(CMPIObjectPathFT, getClassName, CMPIString *(*)(Cop, CMPIStatus *));
// Adding a key needs a writable object path, unlike `setProperty` and `addArg`, which take `const`
// objects. The convention varies from slot to slot and has to be looked up.
ABI_SIG(CMPIObjectPathFT, addKey,
        CMPIStatus (*)(CMPIObjectPath *, Str, const CMPIValue *, CMPIType));
ABI_SIG(CMPIObjectPathFT, getKey, CMPIData (*)(Cop, Str, CMPIStatus *));
// Access by index has an extra out pointer for the name, since the caller knows the position but
// not which key is there.
ABI_SIG(CMPIObjectPathFT, getKeyAt, CMPIData (*)(Cop, CMPICount, CMPIString **, CMPIStatus *));
ABI_SIG(CMPIObjectPathFT, getKeyCount, CMPICount (*)(Cop, CMPIStatus *));
ABI_SIG(CMPIArgsFT, addArg, CMPIStatus (*)(const CMPIArgs *, Str, const CMPIValue *, CMPIType));
ABI_SIG(CMPIArgsFT, getArg, CMPIData (*)(const CMPIArgs *, Str, CMPIStatus *));
ABI_SIG(CMPIArgsFT, getArgAt,
        CMPIData (*)(const CMPIArgs *, CMPICount, CMPIString **, CMPIStatus *));
ABI_SIG(CMPIArgsFT, getArgCount, CMPICount (*)(const CMPIArgs *, CMPIStatus *));
ABI_SIG(CMPIStringFT, getCharPtr, const char *(*)(const CMPIString *, CMPIStatus *));
ABI_SIG(CMPIArrayFT, getSize, CMPICount (*)(const CMPIArray *, CMPIStatus *));
ABI_SIG(CMPIArrayFT, getSimpleType, CMPIType (*)(const CMPIArray *, CMPIStatus *));
ABI_SIG(CMPIArrayFT, getElementAt, CMPIData (*)(const CMPIArray *, CMPICount, CMPIStatus *));
ABI_SIG(CMPIArrayFT, setElementAt,
        CMPIStatus (*)(CMPIArray *, CMPICount, const CMPIValue *, CMPIType));
// Fetching the next element takes a `const` enumeration, so the signature gives no hint of whether
// the call advances it.
ABI_SIG(CMPIEnumerationFT, getNext, CMPIData (*)(const CMPIEnumeration *, CMPIStatus *));
ABI_SIG(CMPIEnumerationFT, hasNext, CMPIBoolean (*)(const CMPIEnumeration *, CMPIStatus *));

int main()
{
    // Nothing is left to test at run time, so a zero exit status tells the test runner that every
    // assertion held when this was built.
    return 0;
}
