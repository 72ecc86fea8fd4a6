// Identification of the host: the hypervisor's product version line and the machine type
// of the host's model. Both are exported for other components of the host.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"

inline constexpr const char VMK_VERSION_PATH[] = "/etc/vmware/ft-vmk-version";

extern "C" {

// Reads the first line of "/etc/vmware/ft-vmk-version" (without its newline) into version,
// a buffer of at least 200 bytes. 0 when it begins with "product-version =", -1 when it does
// not (or the file is empty), 2 when the file cannot be opened.
__attribute__((visibility("default"))) int get_vmware_build(char *version) noexcept;

// Enumerates the instances of op's class through the broker and cuts the four-character
// machine type out of the first instance's model text (the "OtherIdentifyingInfo" element
// that "IdentifyingDescriptions" marks as "CIM:Model:SerialNumber") into machineType (at
// least 5 bytes). inst is unused. rc receives the status of the broker calls; on failure
// machineType is left empty and rc tells why. Returns machineType.
__attribute__((visibility("default"))) char *
parseMachineType(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                 const char **properties, CMPIInstance *inst, CMPIStatus *rc,
                 char *machineType) noexcept;
}
