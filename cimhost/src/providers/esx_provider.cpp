// Built-in instance provider of the hypervisor's own computer system
// ("VMWARE_ESXComputerSystem" in "vmware/esxv2"), which the host's platform would normally
// serve. Its one instance (or none) comes from a data file, read anew on every request:
//
//   # comment
//   key string CreationClassName = "VMWARE_ESXComputerSystem"
//   key string Name = "esx-host-1"
//   string ElementName = "esx-host-1"
//   uint16 EnabledState = 2
//   string[] IdentifyingDescriptions = "CIM:GUID", "CIM:Model:SerialNumber"
//
// Types: string, boolean, uint8/16/32/64, sint8/16/32/64, and arrays of these ("[]").
// String values are double-quoted ('\' escapes the next character). A file without any line
// holding a key gives no instance.
//
// The provider is written against the broker tables like any other provider, so that it
// also exercises them.
#include "broker_tables.h"
#include "builtin_providers.h"
#include "esx_data.h"

#include <host_paths.h>
#include <unistd.h>

#include <cimhost/class_repo.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace cimhost::detail {

const char *const esx_class_name = "VMWARE_ESXComputerSystem";
const char *const esx_namespace = "vmware/esxv2";
const char *const esx_data_logical_path = "/etc/cimhost/esx_computer_system.txt";

namespace {

bool listed(const char **props, const std::string &name)
{
    if (!props)
        return true;
    for (const char **p = props; *p; ++p)
        if (strcasecmp(*p, name.c_str()) == 0)
            return true;
    return false;
}

CMPIStatus fail(const CMPIBroker *mb, CMPIrc rc, const std::string &msg)
{
    return CMPIStatus{rc, mb->eft->newString(mb, msg.c_str(), nullptr)};
}

// A Value into a CMPI setter, as a provider passes it.
template <class Setter>
CMPIStatus hand_over(const CMPIBroker *mb, const Value &v, Setter set)
{
    CMPIValue cv{};
    if (v.is_array()) {
        CMPIType el = v.element_type();
        CMPIArray *arr =
            mb->eft->newArray(mb, static_cast<CMPICount>(v.elements.size()), el, nullptr);
        for (CMPICount i = 0; i < v.elements.size(); ++i) {
            const Value &e = v.elements[i];
            CMPIValue ev{};
            if (el == CMPI_string) {
                arr->ft->setElementAt(arr, i, reinterpret_cast<const CMPIValue *>(e.text.c_str()),
                                      CMPI_chars);
                continue;
            }
            switch (el) {
            case CMPI_boolean: ev.boolean = e.boolean ? 1 : 0; break;
            case CMPI_uint64: ev.uint64 = e.u; break;
            case CMPI_sint64: ev.sint64 = e.s; break;
            case CMPI_uint8: ev.uint8 = static_cast<CMPIUint8>(e.u); break;
            case CMPI_uint16: ev.uint16 = static_cast<CMPIUint16>(e.u); break;
            case CMPI_uint32: ev.uint32 = static_cast<CMPIUint32>(e.u); break;
            case CMPI_sint8: ev.sint8 = static_cast<CMPISint8>(e.s); break;
            case CMPI_sint16: ev.sint16 = static_cast<CMPISint16>(e.s); break;
            case CMPI_sint32: ev.sint32 = static_cast<CMPISint32>(e.s); break;
            default: break;
            }
            arr->ft->setElementAt(arr, i, &ev, el);
        }
        cv.array = arr;
        return set(&cv, v.type);
    }
    if (v.type == CMPI_string)
        return set(reinterpret_cast<const CMPIValue *>(v.text.c_str()), CMPI_chars);
    CMPIData d = data_from_value(v);
    cv = d.value;
    return set(&cv, v.type);
}

Status read_lines(const std::string &path, EsxData *out)
{
    std::ifstream in(path);
    if (!in)
        return Status::error(CMPI_RC_ERR_FAILED, path + ": cannot open ESX computer system data");
    std::string why;
    if (!parse_esx_data(in, path, out, &why))
        return Status::error(CMPI_RC_ERR_FAILED, why);
    return {};
}

// The host's option, else $CIMHOST_ESX_DATA, else the file under the sandbox root if there
// is one, else the shipped file. Decided per request: tests change the root between cases.
std::string data_path(const CMPIBroker *mb)
{
    const std::string &opt = host_of(mb)->options.esx_data_file;
    if (!opt.empty())
        return opt;
    const char *env = std::getenv("CIMHOST_ESX_DATA");
    if (env && *env)
        return env;
    std::string under_root = fw::host_path(esx_data_logical_path);
    if (!fw::host_root().empty() && access(under_root.c_str(), F_OK) == 0)
        return under_root;
    return CIMHOST_SOURCE_DIR "/cimhost/data/esx_computer_system.txt";
}

CMPIObjectPath *make_path(const CMPIBroker *mb, const CMPIObjectPath *ref, const EsxData &data)
{
    CMPIString *ns = ref->ft->getNameSpace(ref, nullptr);
    CMPIObjectPath *op =
        mb->eft->newObjectPath(mb, ns->ft->getCharPtr(ns, nullptr), esx_class_name, nullptr);
    for (const auto &l : data.lines)
        if (l.key)
            hand_over(mb, l.value, [&](const CMPIValue *v, CMPIType t) {
                return op->ft->addKey(op, l.name.c_str(), v, t);
            });
    return op;
}

CMPIInstance *make_instance(const CMPIBroker *mb, const CMPIObjectPath *op, const EsxData &data,
                            const char **props)
{
    CMPIInstance *inst = mb->eft->newInstance(mb, op, nullptr);
    for (const auto &l : data.lines)
        if (l.key || listed(props, l.name))
            hand_over(mb, l.value, [&](const CMPIValue *v, CMPIType t) {
                return inst->ft->setProperty(inst, l.name.c_str(), v, t);
            });
    return inst;
}

const CMPIBroker *broker_of(CMPIInstanceMI *mi)
{
    return static_cast<const CMPIBroker *>(mi->hdl);
}

CMPIStatus esx_cleanup(CMPIInstanceMI *, const CMPIContext *, CMPIBoolean)
{
    return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus esx_enum_names(CMPIInstanceMI *mi, const CMPIContext *, const CMPIResult *rslt,
                          const CMPIObjectPath *ref)
{
    const CMPIBroker *mb = broker_of(mi);
    EsxData data;
    Status st = read_lines(data_path(mb), &data);
    if (!st.ok())
        return fail(mb, st.code, st.message);
    if (data.has_instance())
        rslt->ft->returnObjectPath(rslt, make_path(mb, ref, data));
    rslt->ft->returnDone(rslt);
    return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus esx_enum(CMPIInstanceMI *mi, const CMPIContext *, const CMPIResult *rslt,
                    const CMPIObjectPath *ref, const char **props)
{
    const CMPIBroker *mb = broker_of(mi);
    EsxData data;
    Status st = read_lines(data_path(mb), &data);
    if (!st.ok())
        return fail(mb, st.code, st.message);
    if (data.has_instance())
        rslt->ft->returnInstance(rslt, make_instance(mb, make_path(mb, ref, data), data, props));
    rslt->ft->returnDone(rslt);
    return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus esx_get(CMPIInstanceMI *mi, const CMPIContext *, const CMPIResult *rslt,
                   const CMPIObjectPath *cop, const char **props)
{
    const CMPIBroker *mb = broker_of(mi);
    EsxData data;
    Status st = read_lines(data_path(mb), &data);
    if (!st.ok())
        return fail(mb, st.code, st.message);
    if (!data.has_instance())
        return fail(mb, CMPI_RC_ERR_NOT_FOUND, "no such instance");
    CMPIObjectPath *own = make_path(mb, cop, data);
    // The requested keys must be exactly ours.
    if (cop->ft->getKeyCount(cop, nullptr) != own->ft->getKeyCount(own, nullptr))
        return fail(mb, CMPI_RC_ERR_NOT_FOUND, "no such instance");
    for (const auto &l : data.lines) {
        if (!l.key)
            continue;
        CMPIStatus rc{CMPI_RC_OK, nullptr};
        CMPIData asked = cop->ft->getKey(cop, l.name.c_str(), &rc);
        if (rc.rc != CMPI_RC_OK || (asked.state & CMPI_nullValue))
            return fail(mb, CMPI_RC_ERR_NOT_FOUND, "no such instance");
        std::string asked_text;
        if (asked.type == CMPI_string)
            asked_text = asked.value.string->ft->getCharPtr(asked.value.string, nullptr);
        else {
            CMPIrc crc;
            asked_text = value_from_cmpi(&asked.value, asked.type, &crc).to_text();
        }
        if (asked_text != l.value.to_text())
            return fail(mb, CMPI_RC_ERR_NOT_FOUND, "no such instance");
    }
    rslt->ft->returnInstance(rslt, make_instance(mb, own, data, props));
    rslt->ft->returnDone(rslt);
    return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus esx_create(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                      const CMPIObjectPath *, const CMPIInstance *)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus esx_modify(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                      const CMPIObjectPath *, const CMPIInstance *, const char **)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus esx_delete(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                      const CMPIObjectPath *)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus esx_query(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                     const CMPIObjectPath *, const char *, const char *)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}

CMPIInstanceMIFT esx_ft = {CMPICurrentVersion,
                           CMPICurrentVersion,
                           "instancecimhost_esx",
                           esx_cleanup,
                           esx_enum_names,
                           esx_enum,
                           esx_get,
                           esx_create,
                           esx_modify,
                           esx_delete,
                           esx_query};

CMPIInstanceMI *esx_create_mi(const CMPIBroker *mb, const CMPIContext *, CMPIStatus *rc)
{
    // One MI per broker: several hosts may live in one process.
    auto *mi = new CMPIInstanceMI{mb, &esx_ft};
    static std::mutex m;
    static std::vector<std::unique_ptr<CMPIInstanceMI>> keep;
    std::lock_guard<std::mutex> lock(m);
    keep.emplace_back(mi);
    if (rc)
        *rc = CMPIStatus{CMPI_RC_OK, nullptr};
    return mi;
}

} // namespace

const BuiltinProvider &esx_builtin_provider()
{
    static const BuiltinProvider p{"cimhost_esx", esx_create_mi};
    return p;
}

Status read_esx_data(const std::string &path, std::vector<Instance> *out)
{
    EsxData data;
    Status st = read_lines(path, &data);
    if (!st.ok() || !data.has_instance())
        return st;
    Instance inst;
    inst.path = ObjectPath(esx_namespace, esx_class_name);
    for (const auto &l : data.lines) {
        if (l.key)
            inst.path.set_key(l.name, l.value);
        inst.set_property(l.name, l.value);
    }
    out->push_back(std::move(inst));
    return {};
}

} // namespace cimhost::detail
