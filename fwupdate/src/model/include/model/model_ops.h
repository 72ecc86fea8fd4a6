// The instance and association operations of the Software Update Profile's classes, which
// fill the provider's instance and association MI tables.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

CMPIStatus FirmwareUpdateEnumInstanceNames(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                           const CMPIResult *rslt,
                                           const CMPIObjectPath *ref) noexcept;
CMPIStatus FirmwareUpdateEnumInstances(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                       const CMPIResult *rslt, const CMPIObjectPath *ref,
                                       const char **properties) noexcept;
// The class's one instance when the keys of `cop` are its keys; CMPI_RC_ERR_NOT_FOUND otherwise.
CMPIStatus FirmwareUpdateGetInstance(CMPIInstanceMI *mi, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *cop,
                                     const char **properties) noexcept;

// Tests each target by result class, source role and far-end role in turn, then returns an
// instance built with propertyList. A source class outside the graph, or filters that no target
// passes, give CMPI_RC_OK with no results. An exception inside the traversal is turned into
// CMPI_RC_ERR_FAILED.
CMPIStatus FirmwareUpdateAssociators(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *cop,
                                     const char *assocClass, const char *resultClass,
                                     const char *role, const char *resultRole,
                                     const char **propertyList) noexcept;
// Runs the same traversal and filters as FirmwareUpdateAssociators but returns object paths, so it
// takes no property list.
CMPIStatus FirmwareUpdateAssociatorNames(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                         const CMPIResult *rslt, const CMPIObjectPath *cop,
                                         const char *assocClass, const char *resultClass,
                                         const char *role, const char *resultRole) noexcept;
// Here just assocClass and role narrow the result. If the builder fails for the last target, its
// status is returned even when an earlier target was delivered.
CMPIStatus FirmwareUpdateReferences(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                    const CMPIResult *rslt, const CMPIObjectPath *cop,
                                    const char *assocClass, const char *role,
                                    const char **propertyList) noexcept;
// From the service with null filters, the targets are HOSTED_SERVICE_CLASS and then
// ELEMENT_CAPABILITIES_CLASS, with at most one path for each.
CMPIStatus FirmwareUpdateReferenceNames(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                        const CMPIResult *rslt, const CMPIObjectPath *cop,
                                        const char *assocClass, const char *role) noexcept;
