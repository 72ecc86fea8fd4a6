// The method MI's one operation: every extrinsic method of the software installation
// service arrives here and is routed to its handler.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

inline constexpr const char SERVICE_CLASS[] = "ZYL_SoftwareInstallationService";

CMPIStatus FirmwareUpdateInvokeMethod(CMPIMethodMI *mi, const CMPIContext *ctx,
                                      const CMPIResult *rslt, const CMPIObjectPath *ref,
                                      const char *methodName, const CMPIArgs *in,
                                      CMPIArgs *out) noexcept;

// The InstallFromURI and GetFFDC branches (own modules).
CMPIStatus invoke_install_from_uri(const CMPIResult *rslt, const CMPIObjectPath *ref,
                                   const CMPIArgs *in, CMPIArgs *out);
CMPIStatus invoke_get_ffdc(const CMPIResult *rslt, const CMPIObjectPath *ref, const CMPIArgs *in,
                           CMPIArgs *out);
