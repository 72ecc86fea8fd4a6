// Object paths of the profile's instances, and the copy of another class's first instance
// name that several of them are made from.
#include <cstring>
#include <strings.h>

#include "model/profile_builders.h"
#include "model_support.h"
#include "profile_classes.h"

namespace {

// rc is written only on failure, so a caller that needs OK there must set it beforehand, as
// make_obj_path does.
CMPIObjectPath *new_path(const CMPIBroker *mb, const char *ns, const char *cls, CMPIStatus *rc)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, ns, cls, &st);
    if (op == nullptr || st.rc != CMPI_RC_OK) {
        set_status(mb, rc, CMPI_RC_ERR_FAILED, MSG_PATH_FAILED);
        return nullptr;
    }
    return op;
}

// CMPI_chars takes the character pointer itself as the value argument, hence the cast.
void add_string_key(CMPIObjectPath *op, const char *name, const char *value)
{
    op->ft->addKey(op, name, reinterpret_cast<const CMPIValue *>(value), CMPI_chars);
}

void add_reference_key(CMPIObjectPath *op, const char *name, CMPIObjectPath *ref)
{
    CMPIValue v;
    v.ref = ref;
    op->ft->addKey(op, name, &v, CMPI_ref);
}

// The host's computer system keys, copied unchanged.
bool add_host_system_keys(const CMPIBroker *mb, const CMPIContext *ctx, CMPIObjectPath *op,
                          CMPIStatus *rc)
{
    // host lives in its own namespace and class, so its keys are carried over to op one by one
    // instead of returning it. When the broker has no host instance, host comes back without keys,
    // the loop does nothing and op stays keyless with status OK.
    CMPIObjectPath *host = broker_keyed_path(mb, ctx, HOST_SYSTEM_NAMESPACE, HOST_SYSTEM_CLASS, rc);
    if (host == nullptr)
        return false;
    const CMPICount n = host->ft->getKeyCount(host, nullptr);
    for (CMPICount i = 0; i < n; ++i) {
        CMPIString *name = nullptr;
        CMPIStatus st = {CMPI_RC_OK, nullptr};
        CMPIData k = host->ft->getKeyAt(host, i, &name, &st);
        // An unreadable, unnamed or null key is left out; the remaining ones are still copied.
        if (st.rc != CMPI_RC_OK || name == nullptr || (k.state & CMPI_nullValue) != 0)
            continue;
        op->ft->addKey(op, chars_or_empty(name), &k.value, k.type);
    }
    return true;
}

} // namespace

// Makes a bare path and has enum_instance_names add the keys to it in place. A class without
// instances therefore gives a path without keys, not null.
CMPIObjectPath *broker_keyed_path(const CMPIBroker *mb, const CMPIContext *ctx, const char *ns,
                                  const char *cls, CMPIStatus *rc)
{
    CMPIObjectPath *op = new_path(mb, ns, cls, rc);
    if (op == nullptr)
        return nullptr;
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    // Uses a local status because rc may be null while the return value still depends on the
    // outcome.
    enum_instance_names(mb, ctx, op, &st);
    if (rc != nullptr)
        *rc = st;
    return st.rc == CMPI_RC_OK ? op : nullptr;
}

// Each end is enumerated through the broker, and for these classes the broker calls make_obj_path
// again. That nesting stops because no end is itself an association: for ZYL_HostedService it goes
// to ZYL_ComputerSystem, which asks for the host's VMWARE_ESXComputerSystem, and then to the
// service, whose keys are constants.
bool make_association_ends(const CMPIBroker *mb, const CMPIContext *ctx, const char *ns,
                           const char *association, association_ends *ends, CMPIStatus *rc)
{
    // Any name other than ZYL_HostedService is taken as ZYL_ElementCapabilities, so callers must
    // have checked the class before.
    const bool hosted = strcmp(association, HOSTED_SERVICE_CLASS) == 0;
    *ends = hosted ? association_ends{"Antecedent", nullptr, "Dependent", nullptr}
                   : association_ends{"ManagedElement", nullptr, "Capabilities", nullptr};
    ends->first =
        broker_keyed_path(mb, ctx, ns, hosted ? COMPUTER_SYSTEM_CLASS : SERVICE_CLASS, rc);
    // Stops before the second enumeration, which would overwrite the failure in rc.
    if (ends->first == nullptr)
        return false;
    ends->second = broker_keyed_path(mb, ctx, ns, hosted ? SERVICE_CLASS : CAPABILITIES_CLASS, rc);
    return ends->second != nullptr;
}

// op serves both as the question and as the target: its namespace and class select what is
// enumerated, then the keys found are added to it.
void enum_instance_names(const CMPIBroker *mb, const CMPIContext *ctx, CMPIObjectPath *op,
                         CMPIStatus *rc)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIEnumeration *en = mb->bft->enumerateInstanceNames(mb, ctx, op, &st);
    CMPIData first;
    if (!first_enumerated(mb, en, st, CMPI_ref, &first, rc))
        return;
    const CMPIObjectPath *from = first.value.ref;
    // CMPICount is unsigned, so the test comes before the decrement: three keys are visited as 2,
    // 1, 0, and a count of zero ends the loop at once instead of wrapping around.
    for (CMPICount i = from->ft->getKeyCount(from, nullptr); i-- > 0;) {
        CMPIString *name = nullptr;
        CMPIStatus kst = {CMPI_RC_OK, nullptr};
        CMPIData k = from->ft->getKeyAt(from, i, &name, &kst);
        if (kst.rc != CMPI_RC_OK || name == nullptr || (k.state & CMPI_nullValue) != 0)
            continue;
        op->ft->addKey(op, chars_or_empty(name), &k.value, k.type);
    }
}

// Builds a fresh path and adds the keys of the class's one instance. Keys that ref carries are
// ignored; only its namespace and class name are used.
CMPIObjectPath *make_obj_path(const CMPIBroker *mb, const CMPIContext *ctx,
                              const CMPIObjectPath *ref, CMPIStatus *rc)
{
    set_status(mb, rc, CMPI_RC_OK);
    const char *ns = path_namespace(ref);
    const char *cls = path_class(ref);
    // The path is made before the class is known to be one of the profile's, so an unknown class
    // gets as far as the last branch below.
    CMPIObjectPath *op = new_path(mb, ns, cls, rc);
    if (op == nullptr)
        return nullptr;

    if (strcmp(cls, SERVICE_CLASS) == 0) {
        // Must stay equal to the key properties make_inst sets, since clients use this path to
        // name that instance.
        add_string_key(op, "SystemCreationClassName", COMPUTER_SYSTEM_CLASS);
        add_string_key(op, "SystemName", "Management Controller");
        add_string_key(op, "CreationClassName", cls);
        add_string_key(op, "Name", "QBXSoftwareInstallationService");
    } else if (strcmp(cls, CAPABILITIES_CLASS) == 0) {
        add_string_key(op, "InstanceID", "QBXSoftwareInstallationServiceCapabilities");
    } else if (strcmp(cls, COMPUTER_SYSTEM_CLASS) == 0) {
        // rc now holds the status of the host enumeration, replacing the OK set at the start.
        if (!add_host_system_keys(mb, ctx, op, rc))
            return nullptr;
    } else if (strcmp(cls, HOSTED_SERVICE_CLASS) == 0 ||
               strcmp(cls, ELEMENT_CAPABILITIES_CLASS) == 0) {
        association_ends ends;
        if (!make_association_ends(mb, ctx, ns, cls, &ends, rc))
            return nullptr;
        // The role names come with the ends, so both associations share this branch.
        add_reference_key(op, ends.first_role, ends.first);
        add_reference_key(op, ends.second_role, ends.second);
    } else if (strcmp(cls, REGISTERED_PROFILE_CLASS) == 0) {
        add_string_key(op, "InstanceID", "ZYL:Software Update Profile");
    } else {
        set_status(mb, rc, CMPI_RC_ERR_INVALID_CLASS, MSG_NO_CLASS);
        return nullptr;
    }
    return op;
}

namespace {

bool same_text(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

bool same_key_value(const CMPIData &a, const CMPIData &b, int depth);

// Keys compared by name ignoring case; the namespace of a reference is not compared, since a
// client may leave it out.
bool same_keys(const CMPIObjectPath *want, const CMPIObjectPath *have, int depth)
{
    if (depth > 4 || want == nullptr || have == nullptr)
        return false;
    if (strcasecmp(path_class(want), path_class(have)) != 0)
        return false;
    const CMPICount n = want->ft->getKeyCount(want, nullptr);
    if (n != have->ft->getKeyCount(have, nullptr))
        return false;
    for (CMPICount i = 0; i < n; ++i) {
        CMPIString *name = nullptr;
        CMPIData w = want->ft->getKeyAt(want, i, &name, nullptr);
        if (name == nullptr)
            return false;
        CMPIStatus st = {CMPI_RC_OK, nullptr};
        CMPIData h = have->ft->getKey(have, chars_or_empty(name), &st);
        if (st.rc != CMPI_RC_OK || !same_key_value(w, h, depth))
            return false;
    }
    return true;
}

bool same_key_value(const CMPIData &a, const CMPIData &b, int depth)
{
    const bool a_null = (a.state & CMPI_nullValue) != 0;
    const bool b_null = (b.state & CMPI_nullValue) != 0;
    if (a_null || b_null)
        return a_null && b_null;
    if (a.type == CMPI_ref || b.type == CMPI_ref)
        return a.type == b.type && same_keys(a.value.ref, b.value.ref, depth + 1);
    const bool a_text = a.type == CMPI_string || a.type == CMPI_chars;
    const bool b_text = b.type == CMPI_string || b.type == CMPI_chars;
    if (a_text || b_text) {
        if (!a_text || !b_text)
            return false;
        const char *x = a.type == CMPI_chars ? a.value.chars : chars_or_empty(a.value.string);
        const char *y = b.type == CMPI_chars ? b.value.chars : chars_or_empty(b.value.string);
        return x != nullptr && y != nullptr && same_text(x, y);
    }
    if (a.type == CMPI_boolean || b.type == CMPI_boolean)
        return a.type == b.type && (a.value.boolean != 0) == (b.value.boolean != 0);
    // Integer keys of any width compare by value.
    auto as_int = [](const CMPIData &d, long long *out) {
        switch (d.type) {
        case CMPI_uint8: *out = d.value.uint8; return true;
        case CMPI_sint8: *out = d.value.sint8; return true;
        case CMPI_uint16: *out = d.value.uint16; return true;
        case CMPI_sint16: *out = d.value.sint16; return true;
        case CMPI_uint32: *out = d.value.uint32; return true;
        case CMPI_sint32: *out = d.value.sint32; return true;
        case CMPI_uint64: *out = static_cast<long long>(d.value.uint64); return true;
        case CMPI_sint64: *out = d.value.sint64; return true;
        default: return false;
        }
    };
    long long x = 0;
    long long y = 0;
    return as_int(a, &x) && as_int(b, &y) && x == y;
}

} // namespace

bool names_instance(const CMPIObjectPath *asked, const CMPIObjectPath *instance)
{
    return same_keys(asked, instance, 0);
}
