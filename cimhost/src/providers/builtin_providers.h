// The providers built into the host: their factories, and the names the host registers them
// under.
#pragma once

#include <cimhost/host.h>
#include <cmpift.h>

#include <string>
#include <vector>

namespace cimhost::detail {

// Factories of a provider built into the host.
struct BuiltinProvider {
    const char *name;
    CMPIInstanceMI *(*create_instance)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
    CMPIAssociationMI *(*create_association)(const CMPIBroker *, const CMPIContext *,
                                             CMPIStatus *) = nullptr;
};

const BuiltinProvider &esx_builtin_provider();
// The Interop namespace's provider (interop_provider.cpp): its namespaces, its classes and the
// object manager's name.
const BuiltinProvider &interop_builtin_provider();
extern const char *const interop_namespaces[2];
extern const char *const interop_classes[5];
extern const char *const object_manager_name;
extern const char *const esx_class_name;
extern const char *const esx_namespace;
// Logical path of the data file looked for under FWUPDATE_ROOT.
extern const char *const esx_data_logical_path;
// Instances of the built-in ESX computer system, read from its data file.
Status read_esx_data(const std::string &path, std::vector<Instance> *out);

} // namespace cimhost::detail
