// What the builders share: broker-made statuses and the pieces of the capabilities instance
// that reach outside the provider.
#pragma once

#include "cmpidt.h"
#include "cmpift.h"
#include "util_nic_check.h"

inline constexpr const char MSG_PATH_FAILED[] = "Create CMPIObjectPath failed.";
inline constexpr const char MSG_INSTANCE_FAILED[] = "Create CMPIInstance failed.";
inline constexpr const char MSG_ARRAY_FAILED[] = "Create Array failed.";
inline constexpr const char MSG_NETWORK_FAILED[] = "Fail to configure lan over usb networkl";
inline constexpr const char MSG_TYPES_FAILED[] =
    "Fail to fetch QBX supported firmware types for updating.";
inline constexpr const char MSG_NO_KEY[] = "Fail to Get key";
inline constexpr const char MSG_NO_CLASS[] = "Class not found.";

// Sets *rc (when given) to the code with a message made by mb's string constructor.
void set_status(const CMPIBroker *mb, CMPIStatus *rc, CMPIrc code, const char *message = nullptr);

// The text of a broker string, or "" for none.
const char *chars_or_empty(const CMPIString *s);
// A path's namespace and class name, "" when missing.
const char *path_namespace(const CMPIObjectPath *op);
const char *path_class(const CMPIObjectPath *op);

// The first element of a broker enumeration made with status `st`, which is handed on to *rc.
// False when the enumeration failed or is empty (rc as the broker left it), or when its first
// element is not a non-null value of `type` (rc failed with MSG_NO_KEY).
bool first_enumerated(const CMPIBroker *mb, CMPIEnumeration *en, const CMPIStatus &st,
                      CMPIType type, CMPIData *first, CMPIStatus *rc);

// Sets SupportedTargetTypes on inst: the in-band network, the mapping, then the support
// library's list. False with rc set when any of them fails.
bool set_supported_target_types(const CMPIBroker *mb, CMPIInstance *inst, CMPIStatus *rc);

// The support library's get_qbx_support_fw_type, loaded for this call from its installed path
// under the root seam. A library or function that cannot be found counts as its failure: a
// negative result.
inline constexpr const char SUPPORT_LIBRARY_PATH[] = "/usr/lib/cim/libcimfwupdate.so";
int fetch_supported_fw_types(MappingTable *tablep, char *buf, int size);

// A path of `cls` in `ns` whose keys are those the broker enumerates for it (for the
// provider's own classes the broker asks this provider). Null with rc set when the path
// cannot be made or the enumeration fails.
CMPIObjectPath *broker_keyed_path(const CMPIBroker *mb, const CMPIContext *ctx, const char *ns,
                                  const char *cls, CMPIStatus *rc);

// The two ends of an association class ("ZYL_HostedService", "ZYL_ElementCapabilities") as
// keyed paths in ns; false with rc set when either cannot be made.
struct association_ends {
    const char *first_role;
    CMPIObjectPath *first;
    const char *second_role;
    CMPIObjectPath *second;
};
bool make_association_ends(const CMPIBroker *mb, const CMPIContext *ctx, const char *ns,
                           const char *association, association_ends *ends, CMPIStatus *rc);
