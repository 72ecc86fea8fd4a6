#include "software_identity.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "cim/broker.h"
#include "cim/cmpi_glue.h"
#include "debug_log.h"
#include "model/assoc_filters.h"
#include "model/profile_builders.h"
#include "model_support.h"
#include "multinode.h"
#include "profile_classes.h"
#include "qbx/device_id.h"

namespace {

constexpr const char PRIMARY_DEVICE[] = "/dev/ipmi0";
constexpr const char INSTANCE_ID_PREFIX[] = "ZYL:QBXFirmware:";
constexpr CMPIUint16 CLASSIFICATION_FIRMWARE = 10;
constexpr const char MSG_NOT_FOUND[] = "Instance not found.";

struct node_firmware {
    int logical_id = 0;
    std::string device;
    qbx_device_id::device_id id;
    int controller = -1; // 1 QBXv1, 2 QBXv2, 0 other, -1 unknown
};

// The QBX of every node the host reaches, by logical node id: the multi-node discovery's
// devices, or the primary device alone for a single node (or a discovery that failed).
std::vector<node_firmware> qbx_nodes()
{
    std::vector<node_firmware> nodes;
    multinode_info info;
    memset(&info, 0, sizeof info);
    if (setup_multinode(&info) == 0 && info.parsed_complex.node_list != nullptr) {
        for (int i = 0; i < info.parsed_complex.complex_node_count; ++i) {
            const node_entry &e = info.parsed_complex.node_list[i];
            if (e.dev_path[0] == '\0')
                continue;
            node_firmware n;
            n.logical_id = e.logical_id;
            n.device.assign(e.dev_path, strnlen(e.dev_path, sizeof e.dev_path));
            nodes.push_back(n);
        }
    }
    clean_parsed_complex(&info);
    std::sort(nodes.begin(), nodes.end(), [](const node_firmware &a, const node_firmware &b) {
        return a.logical_id < b.logical_id;
    });
    if (nodes.empty()) {
        node_firmware n;
        n.device = PRIMARY_DEVICE;
        nodes.push_back(n);
    }
    return nodes;
}

// Every node's firmware; false with the first failure's text.
bool read_firmware(std::vector<node_firmware> *out, std::string *error)
{
    std::vector<node_firmware> nodes = qbx_nodes();
    for (node_firmware &n : nodes) {
        qbx_device_id::read_result r = qbx_device_id::read(n.device.c_str());
        if (!r.ok) {
            *error = r.error;
            fw_log(FW_ERROR, "Fwupdate : software identity, node %d: %s", n.logical_id,
                   r.error.c_str());
            return false;
        }
        n.id = r.id;
        n.controller = qbx_device_id::read_controller_type(n.device.c_str());
    }
    *out = std::move(nodes);
    return true;
}

CMPIStatus read_failed(const std::string &error)
{
    return make_status(CMPI_RC_ERR_FAILED, (std::string(MSG_VERSION_FAILED) + error).c_str());
}

std::string instance_id_of(const node_firmware &n)
{
    return INSTANCE_ID_PREFIX + std::to_string(n.logical_id);
}

const char *target_type_of(const node_firmware &n)
{
    return n.controller == 1 ? "qbx1" : n.controller == 2 ? "qbx2" : nullptr;
}

bool same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// The string key `name` of op, or "".
std::string string_key(const CMPIObjectPath *op, const char *name)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIData d = op->ft->getKey(op, name, &st);
    if (st.rc != CMPI_RC_OK || (d.state & CMPI_nullValue) != 0 || d.type != CMPI_string)
        return {};
    return chars_or_empty(d.value.string);
}

// The identity's InstanceID that an association path refers to through `role`, or "".
std::string referred_id(const CMPIObjectPath *op, const char *role)
{
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIData d = op->ft->getKey(op, role, &st);
    if (st.rc != CMPI_RC_OK || (d.state & CMPI_nullValue) != 0 || d.type != CMPI_ref ||
        d.value.ref == nullptr)
        return {};
    return string_key(d.value.ref, "InstanceID");
}

// ---- the two associations --------------------------------------------------------------

struct association {
    const char *cls;
    const char *system_role;   // the computer system's end
    const char *identity_role; // the identity's end
};
constexpr association ASSOCIATIONS[] = {
    {INSTALLED_IDENTITY_CLASS, "System", "InstalledSoftware"},
    {ELEMENT_IDENTITY_CLASS, "Dependent", "Antecedent"},
};

const association *association_named(const char *cls)
{
    for (const association &a : ASSOCIATIONS)
        if (strcmp(a.cls, cls) == 0)
            return &a;
    return nullptr;
}

// ---- building --------------------------------------------------------------------------

class builder {
public:
    builder(const CMPIContext *ctx, const char *ns) : ctx_(ctx), ns_(ns) {}

    CMPIObjectPath *identity_path(const node_firmware &n, CMPIStatus *rc)
    {
        CMPIObjectPath *op = new_path(SOFTWARE_IDENTITY_CLASS, rc);
        if (op != nullptr) {
            const std::string id = instance_id_of(n);
            op->ft->addKey(op, "InstanceID", reinterpret_cast<const CMPIValue *>(id.c_str()),
                           CMPI_chars);
        }
        return op;
    }

    CMPIInstance *identity_instance(const node_firmware &n, const char **props, CMPIStatus *rc)
    {
        CMPIObjectPath *op = identity_path(n, rc);
        CMPIInstance *inst = op != nullptr ? new_instance(op, rc) : nullptr;
        if (inst == nullptr)
            return nullptr;
        const std::string id = instance_id_of(n);
        set_chars(inst, "InstanceID", id.c_str());
        const std::string version = qbx_device_id::version_text(n.id);
        const std::string element = "QBX firmware, node " + std::to_string(n.logical_id);
        char manufacturer[32];
        snprintf(manufacturer, sizeof manufacturer, "IANA:%u",
                 static_cast<unsigned>(n.id.manufacturer_id));
        if (ExistsInList(props, "ElementName"))
            set_chars(inst, "ElementName", element.c_str());
        if (ExistsInList(props, "VersionString"))
            set_chars(inst, "VersionString", version.c_str());
        if (ExistsInList(props, "MajorVersion"))
            set_uint16(inst, "MajorVersion", n.id.major);
        if (ExistsInList(props, "MinorVersion"))
            set_uint16(inst, "MinorVersion", n.id.minor);
        if (n.id.has_aux && ExistsInList(props, "RevisionNumber"))
            set_uint16(inst, "RevisionNumber", n.id.aux[0]);
        if (ExistsInList(props, "Manufacturer"))
            set_chars(inst, "Manufacturer", manufacturer);
        if (ExistsInList(props, "IsEntity")) {
            CMPIValue v;
            v.boolean = 1;
            inst->ft->setProperty(inst, "IsEntity", &v, CMPI_boolean);
        }
        if (ExistsInList(props, "Classifications")) {
            CMPIArray *a = new_array(1, CMPI_uint16, rc);
            if (a == nullptr)
                return nullptr;
            CMPIValue e;
            e.uint16 = CLASSIFICATION_FIRMWARE;
            a->ft->setElementAt(a, 0, &e, CMPI_uint16);
            CMPIValue v;
            v.array = a;
            inst->ft->setProperty(inst, "Classifications", &v, CMPI_uint16A);
        }
        const char *type = target_type_of(n);
        if (type != nullptr && ExistsInList(props, "TargetTypes")) {
            CMPIArray *a = new_array(1, CMPI_string, rc);
            if (a == nullptr)
                return nullptr;
            a->ft->setElementAt(a, 0, reinterpret_cast<const CMPIValue *>(type), CMPI_chars);
            CMPIValue v;
            v.array = a;
            inst->ft->setProperty(inst, "TargetTypes", &v, CMPI_stringA);
        }
        return inst;
    }

    // The computer system's keyed path, asked of the broker once.
    CMPIObjectPath *system_path(CMPIStatus *rc)
    {
        if (system_ == nullptr)
            system_ = broker_keyed_path(_broker, ctx_, ns_, COMPUTER_SYSTEM_CLASS, rc);
        return system_;
    }

    CMPIObjectPath *association_path(const association &a, const node_firmware &n, CMPIStatus *rc)
    {
        CMPIObjectPath *cs = system_path(rc);
        CMPIObjectPath *id = cs != nullptr ? identity_path(n, rc) : nullptr;
        CMPIObjectPath *op = id != nullptr ? new_path(a.cls, rc) : nullptr;
        if (op == nullptr)
            return nullptr;
        add_ref_key(op, a.system_role, cs);
        add_ref_key(op, a.identity_role, id);
        return op;
    }

    CMPIInstance *association_instance(const association &a, const node_firmware &n, CMPIStatus *rc)
    {
        CMPIObjectPath *op = association_path(a, n, rc);
        CMPIInstance *inst = op != nullptr ? new_instance(op, rc) : nullptr;
        if (inst == nullptr)
            return nullptr;
        CMPIValue v;
        v.ref = system_path(rc);
        inst->ft->setProperty(inst, a.system_role, &v, CMPI_ref);
        v.ref = identity_path(n, rc);
        if (v.ref == nullptr)
            return nullptr;
        inst->ft->setProperty(inst, a.identity_role, &v, CMPI_ref);
        return inst;
    }

private:
    CMPIObjectPath *new_path(const char *cls, CMPIStatus *rc)
    {
        CMPIStatus st = {CMPI_RC_OK, nullptr};
        CMPIObjectPath *op = _broker->eft->newObjectPath(_broker, ns_, cls, &st);
        if (op == nullptr || st.rc != CMPI_RC_OK) {
            set_status(_broker, rc, CMPI_RC_ERR_FAILED, MSG_PATH_FAILED);
            return nullptr;
        }
        return op;
    }
    CMPIInstance *new_instance(CMPIObjectPath *op, CMPIStatus *rc)
    {
        CMPIStatus st = {CMPI_RC_OK, nullptr};
        CMPIInstance *inst = _broker->eft->newInstance(_broker, op, &st);
        if (inst == nullptr || st.rc != CMPI_RC_OK) {
            set_status(_broker, rc, CMPI_RC_ERR_FAILED, MSG_INSTANCE_FAILED);
            return nullptr;
        }
        return inst;
    }
    CMPIArray *new_array(CMPICount n, CMPIType type, CMPIStatus *rc)
    {
        CMPIStatus st = {CMPI_RC_OK, nullptr};
        CMPIArray *a = _broker->eft->newArray(_broker, n, type, &st);
        if (a == nullptr || st.rc != CMPI_RC_OK) {
            set_status(_broker, rc, CMPI_RC_ERR_FAILED, MSG_ARRAY_FAILED);
            return nullptr;
        }
        return a;
    }
    static void set_chars(CMPIInstance *inst, const char *name, const char *value)
    {
        inst->ft->setProperty(inst, name, reinterpret_cast<const CMPIValue *>(value), CMPI_chars);
    }
    static void set_uint16(CMPIInstance *inst, const char *name, unsigned value)
    {
        CMPIValue v;
        v.uint16 = static_cast<CMPIUint16>(value);
        inst->ft->setProperty(inst, name, &v, CMPI_uint16);
    }
    static void add_ref_key(CMPIObjectPath *op, const char *name, CMPIObjectPath *ref)
    {
        CMPIValue v;
        v.ref = ref;
        op->ft->addKey(op, name, &v, CMPI_ref);
    }

    const CMPIContext *ctx_;
    const char *ns_;
    CMPIObjectPath *system_ = nullptr;
};

// Hands over one node's object of class cls (an identity or an association).
bool deliver(builder &b, const char *cls, const node_firmware &n, const char **props, bool names,
             const CMPIResult *rslt, CMPIStatus *rc)
{
    if (strcmp(cls, SOFTWARE_IDENTITY_CLASS) == 0) {
        if (names) {
            CMPIObjectPath *op = b.identity_path(n, rc);
            return op != nullptr && rslt->ft->returnObjectPath(rslt, op).rc == CMPI_RC_OK;
        }
        CMPIInstance *inst = b.identity_instance(n, props, rc);
        return inst != nullptr && rslt->ft->returnInstance(rslt, inst).rc == CMPI_RC_OK;
    }
    const association &a = *association_named(cls);
    if (names) {
        CMPIObjectPath *op = b.association_path(a, n, rc);
        return op != nullptr && rslt->ft->returnObjectPath(rslt, op).rc == CMPI_RC_OK;
    }
    CMPIInstance *inst = b.association_instance(a, n, rc);
    return inst != nullptr && rslt->ft->returnInstance(rslt, inst).rc == CMPI_RC_OK;
}

// Whether class `cls` is `filter` or lies below it; no filter lets everything through.
bool at_or_below(const char *ns, const char *cls, const char *filter)
{
    return filter == nullptr || same(cls, filter) || child_of(ns, filter, cls) == 1;
}

} // namespace

bool is_identity_class(const char *cls)
{
    return cls != nullptr &&
           (strcmp(cls, SOFTWARE_IDENTITY_CLASS) == 0 || association_named(cls) != nullptr);
}

CMPIStatus identity_enumerate(const CMPIContext *ctx, const CMPIResult *rslt,
                              const CMPIObjectPath *ref, const char **properties, bool names)
{
    std::vector<node_firmware> nodes;
    std::string error;
    if (!read_firmware(&nodes, &error))
        return read_failed(error);
    builder b(ctx, path_namespace(ref));
    const char *cls = path_class(ref);
    for (const node_firmware &n : nodes) {
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        if (!deliver(b, cls, n, properties, names, rslt, &rc))
            return rc.rc != CMPI_RC_OK ? rc : make_status(CMPI_RC_ERR_FAILED);
    }
    rslt->ft->returnDone(rslt);
    return make_status(CMPI_RC_OK);
}

CMPIStatus identity_get(const CMPIContext *ctx, const CMPIResult *rslt, const CMPIObjectPath *cop,
                        const char **properties)
{
    const char *cls = path_class(cop);
    const association *a = association_named(cls);
    const std::string wanted =
        a != nullptr ? referred_id(cop, a->identity_role) : string_key(cop, "InstanceID");
    if (wanted.rfind(INSTANCE_ID_PREFIX, 0) != 0)
        return make_status(CMPI_RC_ERR_NOT_FOUND, MSG_NOT_FOUND);
    std::vector<node_firmware> nodes;
    std::string error;
    if (!read_firmware(&nodes, &error))
        return read_failed(error);
    builder b(ctx, path_namespace(cop));
    for (const node_firmware &n : nodes) {
        if (instance_id_of(n) != wanted)
            continue;
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        if (!deliver(b, cls, n, properties, false, rslt, &rc))
            return rc.rc != CMPI_RC_OK ? rc : make_status(CMPI_RC_ERR_FAILED);
        rslt->ft->returnDone(rslt);
        return make_status(CMPI_RC_OK);
    }
    return make_status(CMPI_RC_ERR_NOT_FOUND, MSG_NOT_FOUND);
}

CMPIStatus identity_traverse(const identity_traversal &t, const CMPIContext *ctx,
                             const CMPIResult *rslt, const CMPIObjectPath *cop, int *returned)
{
    const char *ns = path_namespace(cop);
    const char *source = path_class(cop);
    const bool from_system = strcmp(source, COMPUTER_SYSTEM_CLASS) == 0;
    const bool from_identity = strcmp(source, SOFTWARE_IDENTITY_CLASS) == 0;
    if (!from_system && !from_identity)
        return make_status(CMPI_RC_OK);
    const char *result_class = from_system ? SOFTWARE_IDENTITY_CLASS : COMPUTER_SYSTEM_CLASS;

    std::vector<const association *> passing;
    for (const association &a : ASSOCIATIONS) {
        const char *source_role = from_system ? a.system_role : a.identity_role;
        const char *result_role = from_system ? a.identity_role : a.system_role;
        if (!at_or_below(ns, a.cls, t.assocClass))
            continue;
        if (t.role != nullptr && !same(t.role, source_role))
            continue;
        if (!t.references && (!at_or_below(ns, result_class, t.resultClass) ||
                              (t.resultRole != nullptr && !same(t.resultRole, result_role))))
            continue;
        passing.push_back(&a);
    }
    // Filters that keep no identity association never reach the QBX.
    if (passing.empty())
        return make_status(CMPI_RC_OK);

    std::vector<node_firmware> nodes;
    std::string error;
    if (!read_firmware(&nodes, &error))
        return read_failed(error);
    const std::string source_id = from_identity ? string_key(cop, "InstanceID") : "";
    builder b(ctx, ns);
    for (const node_firmware &n : nodes) {
        if (from_identity && instance_id_of(n) != source_id)
            continue;
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        if (t.references) {
            for (const association *a : passing) {
                if (!deliver(b, a->cls, n, t.propertyList, t.names, rslt, &rc))
                    return rc.rc != CMPI_RC_OK ? rc : make_status(CMPI_RC_ERR_FAILED);
                ++*returned;
            }
            continue;
        }
        // Each associated object once, whichever of the two associations leads to it.
        bool ok = true;
        if (from_system) {
            ok = deliver(b, SOFTWARE_IDENTITY_CLASS, n, t.propertyList, t.names, rslt, &rc);
        } else {
            CMPIObjectPath *cs = b.system_path(&rc);
            if (cs == nullptr)
                return rc;
            if (t.names) {
                CMPIObjectPath *op = make_obj_path(_broker, ctx, cs, &rc);
                ok = op != nullptr && rslt->ft->returnObjectPath(rslt, op).rc == CMPI_RC_OK;
            } else {
                CMPIInstance *inst = make_inst(_broker, ctx, cs, t.propertyList, &rc);
                ok = inst != nullptr && rslt->ft->returnInstance(rslt, inst).rc == CMPI_RC_OK;
            }
        }
        if (!ok)
            return rc.rc != CMPI_RC_OK ? rc : make_status(CMPI_RC_ERR_FAILED);
        ++*returned;
    }
    return make_status(CMPI_RC_OK);
}
