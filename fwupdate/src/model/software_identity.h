// The QBX firmware as CIM software identities: one ZYL_SoftwareIdentity per node of the
// complex, read from the QBX with IPMI Get Device ID at each request, tied to the computer
// system by ZYL_InstalledSoftwareIdentity (the system it is installed in) and by
// ZYL_ElementSoftwareIdentity (the element it runs on: the same computer system, whose
// management controller runs it). Nothing is cached.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

inline constexpr const char SOFTWARE_IDENTITY_CLASS[] = "ZYL_SoftwareIdentity";
inline constexpr const char INSTALLED_IDENTITY_CLASS[] = "ZYL_InstalledSoftwareIdentity";
inline constexpr const char ELEMENT_IDENTITY_CLASS[] = "ZYL_ElementSoftwareIdentity";

inline constexpr const char MSG_VERSION_FAILED[] = "Fail to read the QBX firmware version: ";

// One of the three classes above (exact spelling, as for the profile's classes).
bool is_identity_class(const char *cls);

// The instance operations of the three classes. names: paths rather than instances.
CMPIStatus identity_enumerate(const CMPIContext *ctx, const CMPIResult *rslt,
                              const CMPIObjectPath *ref, const char **properties, bool names);
// The instance whose keys are those of cop; CMPI_RC_ERR_NOT_FOUND when there is none.
CMPIStatus identity_get(const CMPIContext *ctx, const CMPIResult *rslt, const CMPIObjectPath *cop,
                        const char **properties);

// The identities' share of a traversal from cop (a computer system or an identity; any other
// source adds nothing). Hands over what passes the filters, without ending the result, and
// adds their number to *returned. The QBX is asked only when a target can pass the filters.
struct identity_traversal {
    bool references;
    bool names;
    const char *assocClass;
    const char *resultClass;
    const char *role;
    const char *resultRole;
    const char **propertyList;
};
CMPIStatus identity_traverse(const identity_traversal &t, const CMPIContext *ctx,
                             const CMPIResult *rslt, const CMPIObjectPath *cop, int *returned);
