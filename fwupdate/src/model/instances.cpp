// The profile's instances, and the copy of another class's first instance they may be made of.
#include <cstring>
#include <span>

#include "model/profile_builders.h"
#include "model_support.h"
#include "profile_classes.h"

namespace {

// With CMPI_chars the value argument is the character pointer itself, not the address of a
// CMPIValue that holds it, hence the cast.
void set_string(CMPIInstance *inst, const char *name, const char *value)
{
    inst->ft->setProperty(inst, name, reinterpret_cast<const CMPIValue *>(value), CMPI_chars);
}

// CMPIValue is a union: the member written must match the type constant passed along, here uint16
// and CMPI_uint16.
void set_uint16(CMPIInstance *inst, const char *name, CMPIUint16 value)
{
    CMPIValue v;
    v.uint16 = value;
    inst->ft->setProperty(inst, name, &v, CMPI_uint16);
}

void set_reference(CMPIInstance *inst, const char *name, CMPIObjectPath *ref)
{
    CMPIValue v;
    v.ref = ref;
    inst->ft->setProperty(inst, name, &v, CMPI_ref);
}

// A new uint16 array filled element by element; null with rc set when the broker has none.
CMPIArray *uint16_array(const CMPIBroker *mb, std::span<const CMPIUint16> values, CMPIStatus *rc)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIArray *a = mb->eft->newArray(mb, static_cast<CMPICount>(values.size()), CMPI_uint16, &st);
    // Both the pointer and the status are tested, as either can report the failure.
    if (a == nullptr || st.rc != CMPI_RC_OK) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_ARRAY_FAILED);
        return nullptr;
    }
    CMPICount i = 0;
    for (CMPIUint16 v : values) {
        CMPIValue e;
        e.uint16 = v;
        a->ft->setElementAt(a, i++, &e, CMPI_uint16);
    }
    return a;
}

// False means that the array could not be made and that rc already says so, so callers can return
// at once without setting a status.
bool set_uint16_array(const CMPIBroker *mb, CMPIInstance *inst, const char *name,
                      std::span<const CMPIUint16> values, CMPIStatus *rc)
{
    CMPIArray *a = uint16_array(mb, values, rc);
    if (a == nullptr)
        return false;
    CMPIValue v;
    v.array = a;
    inst->ft->setProperty(inst, name, &v, CMPI_uint16A);
    return true;
}

// Install from URI, and the install options InstallFromURI understands: a plain install (4),
// a synchronous (32768) and an asynchronous run (32769).
constexpr CMPIUint16 ACTION_INSTALL_FROM_URI = 5;
constexpr CMPIUint16 OPTION_INSTALL = 4;
constexpr CMPIUint16 OPTION_SYNCHRONOUS = 32768;
// 32768 and 32769 do not fit a signed 16-bit integer, so these constants and the arrays made of
// them have to stay unsigned.
constexpr CMPIUint16 OPTION_ASYNCHRONOUS = 32769;
constexpr CMPIUint16 URI_SCHEME_FILE = 3;
constexpr CMPIUint16 ADVERTISE_SLP = 3;
constexpr CMPIUint16 ORGANIZATION_DMTF = 2;

// Reported for the synchronous and the asynchronous actions alike. These arrays live at namespace
// scope, so the spans that refer to them stay valid.
constexpr CMPIUint16 ACTIONS[] = {ACTION_INSTALL_FROM_URI};
constexpr CMPIUint16 INSTALL_OPTIONS[] = {OPTION_INSTALL, OPTION_SYNCHRONOUS, OPTION_ASYNCHRONOUS};
constexpr CMPIUint16 URI_SCHEMES[] = {URI_SCHEME_FILE};
constexpr CMPIUint16 ADVERTISE_TYPES[] = {ADVERTISE_SLP};

// InstanceID is the key and is set whatever the list asks for; the other properties are set only
// on request. A false result makes make_inst drop the partly filled instance.
bool fill_capabilities(const CMPIBroker *mb, CMPIInstance *inst, const char **properties,
                       CMPIStatus *rc)
{
    set_string(inst, "InstanceID", "QBXSoftwareInstallationServiceCapabilities");
    if (ExistsInList(properties, "ElementName"))
        set_string(inst, "ElementName", "Capabilities for SoftwareInstallation Service");
    const struct {
        const char *name;
        std::span<const CMPIUint16> values;
    } arrays[] = {
        {"SupportedAsynchronousActions", ACTIONS},
        {"SupportedSynchronousActions", ACTIONS},
        {"SupportedInstallOptions", INSTALL_OPTIONS},
        {"SupportedURISchemes", URI_SCHEMES},
    };
    // The list is tested first, so an array is made only for a property that was asked for. With a
    // list of just "SupportedURISchemes", one array holding 3 is built and the other three entries
    // are skipped. The first array that fails ends the whole request.
    for (const auto &a : arrays)
        if (ExistsInList(properties, a.name) && !set_uint16_array(mb, inst, a.name, a.values, rc))
            return false;
    // Only a request that names it reaches the in-band network.
    if (ExistsInList(properties, "SupportedTargetTypes"))
        return set_supported_target_types(mb, inst, rc);
    return true;
}

bool fill_registered_profile(const CMPIBroker *mb, CMPIInstance *inst, const char **properties,
                             CMPIStatus *rc)
{
    // Made before anything is set, so that a failure here returns with inst untouched.
    CMPIArray *advertise = uint16_array(mb, ADVERTISE_TYPES, rc);
    if (advertise == nullptr)
        return false;
    set_string(inst, "InstanceID", "ZYL:Software Update Profile");
    if (ExistsInList(properties, "AdvertiseTypes")) {
        CMPIValue v;
        v.array = advertise;
        inst->ft->setProperty(inst, "AdvertiseTypes", &v, CMPI_uint16A);
    }
    if (ExistsInList(properties, "RegisteredName"))
        set_string(inst, "RegisteredName", "Software Update");
    if (ExistsInList(properties, "RegisteredOrganization"))
        set_uint16(inst, "RegisteredOrganization", ORGANIZATION_DMTF);
    if (ExistsInList(properties, "RegisteredVersion"))
        set_string(inst, "RegisteredVersion", "1.0.0");
    return true;
}

// Fills inst with what the broker reports for the host's own computer system, which lives in
// another namespace and class than the one requested. The property list is passed on, so the
// host's provider does the filtering. If the broker finds no host instance, the status stays OK
// and inst is returned without properties.
bool fill_computer_system(const CMPIBroker *mb, const CMPIContext *ctx, CMPIInstance *inst,
                          const char **properties, CMPIStatus *rc)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIObjectPath *host =
        mb->eft->newObjectPath(mb, HOST_SYSTEM_NAMESPACE, HOST_SYSTEM_CLASS, &st);
    if (host == nullptr || st.rc != CMPI_RC_OK) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_PATH_FAILED);
        return false;
    }
    // The local status is used because rc may be null, and the result below depends on the outcome
    // either way.
    enum_instances(mb, ctx, host, properties, inst, &st);
    if (rc != nullptr)
        *rc = st;
    return st.rc == CMPI_RC_OK;
}

// The key properties of each served class: a property list never takes them away.
const char **keys_of(const char *cls)
{
    static const char *service[] = {"SystemCreationClassName", "SystemName", "CreationClassName",
                                    "Name", nullptr};
    static const char *instance_id[] = {"InstanceID", nullptr};
    static const char *system[] = {"CreationClassName", "Name", nullptr};
    static const char *hosted[] = {"Antecedent", "Dependent", nullptr};
    static const char *capabilities[] = {"ManagedElement", "Capabilities", nullptr};
    if (strcmp(cls, SERVICE_CLASS) == 0)
        return service;
    if (strcmp(cls, COMPUTER_SYSTEM_CLASS) == 0)
        return system;
    if (strcmp(cls, HOSTED_SERVICE_CLASS) == 0)
        return hosted;
    if (strcmp(cls, ELEMENT_CAPABILITIES_CLASS) == 0)
        return capabilities;
    return instance_id;
}

} // namespace

// Copies names, values and types unchanged, without checking them against the class of inst.
// Properties that inst already has under other names stay as they are.
void enum_instances(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                    const char **properties, CMPIInstance *inst, CMPIStatus *rc)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIEnumeration *en = mb->bft->enumerateInstances(mb, ctx, op, properties, &st);
    CMPIData first;
    // False covers an empty enumeration too, which leaves the status OK; rc tells the two cases
    // apart.
    if (!first_enumerated(mb, en, st, CMPI_instance, &first, rc))
        return;
    const CMPIInstance *from = first.value.inst;
    const CMPICount n = from->ft->getPropertyCount(from, nullptr);
    for (CMPICount i = 0; i < n; ++i) {
        CMPIString *name = nullptr;
        CMPIStatus pst = {CMPI_RC_OK, nullptr};
        CMPIData p = from->ft->getPropertyAt(from, i, &name, &pst);
        // A property that cannot be read, has no name or is null is passed over and does not fail
        // the copy; it simply stays unset on inst.
        if (pst.rc != CMPI_RC_OK || name == nullptr || (p.state & CMPI_nullValue) != 0)
            continue;
        // Value and type come from the same CMPIData, so strings, numbers, arrays and references
        // all go through this one call.
        inst->ft->setProperty(inst, chars_or_empty(name), &p.value, p.type);
    }
}

CMPIInstance *make_inst(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *ref,
                        const char **properties, CMPIStatus *rc)
{
    set_status(mb, rc, CMPI_RC_OK);
    const char *ns = path_namespace(ref);
    const char *cls = path_class(ref);
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, ns, cls, &st);
    if (op == nullptr || st.rc != CMPI_RC_OK) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_PATH_FAILED);
        return nullptr;
    }
    CMPIInstance *inst = mb->eft->newInstance(mb, op, &st);
    if (inst == nullptr || st.rc != CMPI_RC_OK) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_INSTANCE_FAILED);
        return nullptr;
    }
    // The broker's instance may hold every property of the class, and the broker need not
    // apply the request's property list to what is returned: the instance itself does.
    if (properties != nullptr)
        inst->ft->setPropertyFilter(inst, properties, keys_of(cls));

    bool built = true;
    if (strcmp(cls, SERVICE_CLASS) == 0) {
        // The keys are the whole instance, whatever the property list.
        set_string(inst, "SystemCreationClassName", COMPUTER_SYSTEM_CLASS);
        set_string(inst, "SystemName", "Management Controller");
        set_string(inst, "CreationClassName", cls);
        set_string(inst, "Name", "QBXSoftwareInstallationService");
    } else if (strcmp(cls, CAPABILITIES_CLASS) == 0) {
        built = fill_capabilities(mb, inst, properties, rc);
    } else if (strcmp(cls, COMPUTER_SYSTEM_CLASS) == 0) {
        built = fill_computer_system(mb, ctx, inst, properties, rc);
    } else if (strcmp(cls, HOSTED_SERVICE_CLASS) == 0 ||
               strcmp(cls, ELEMENT_CAPABILITIES_CLASS) == 0) {
        association_ends ends;
        built = make_association_ends(mb, ctx, ns, cls, &ends, rc);
        if (built) {
            set_reference(inst, ends.first_role, ends.first);
            set_reference(inst, ends.second_role, ends.second);
        }
    } else if (strcmp(cls, REGISTERED_PROFILE_CLASS) == 0) {
        built = fill_registered_profile(mb, inst, properties, rc);
    } else {
        set_status(mb, rc, CMPI_RC_ERR_INVALID_CLASS, MSG_NO_CLASS);
        built = false;
    }
    return built ? inst : nullptr;
}
