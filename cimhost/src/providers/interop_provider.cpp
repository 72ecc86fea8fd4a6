// Built-in instance and association provider of the Interop namespace ("interop", also
// answered as "root/interop"), as a broker serves it:
//   - CIM_Namespace: one instance per namespace the host serves (those of the registrations and
//     of the classes' #pragma namespace);
//   - CIM_ObjectManager: the host itself;
//   - CIM_RegisteredProfile: the management profiles the registered providers implement, each
//     with CIM_ElementConformsToProfile to its central instance (asked of the provider that
//     serves the central class) and CIM_ReferencedProfile to the profiles it references.
// The profiles are those of the providers this tree ships (the Software Update Profile, whose
// central instance is the installation service, with Profile Registration); a profile whose
// central class is not registered is not advertised. Everything is built anew per request.
//
// The provider is written against the broker tables like any other provider, so that a real
// broker's interop namespace can be fed the same instances from the schema's classes.
#include "broker_tables.h"
#include "builtin_providers.h"
#include "objects.h"

#include <cimhost/class_repo.h>

#include <unistd.h>

#include <mutex>
#include <strings.h>

namespace cimhost::detail {

const char *const interop_namespaces[2] = {"interop", "root/interop"};
const char *const interop_classes[5] = {"CIM_Namespace", "CIM_ObjectManager",
                                        "CIM_RegisteredProfile", "CIM_ElementConformsToProfile",
                                        "CIM_ReferencedProfile"};
const char *const object_manager_name = "cimhost";

namespace {

bool same(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

Value str(const std::string &s)
{
    return Value::string(s);
}

std::string system_name()
{
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
        return "localhost";
    return buf;
}

// A management profile and where its central instance comes from.
struct Profile {
    const char *id;      // InstanceID
    const char *name;    // RegisteredName
    const char *version; // RegisteredVersion
    const char *central_ns;
    const char *central_class; // "" for none
};

constexpr Profile profile_registration = {"ZYL:DMTF:Profile Registration:1.0.0",
                                          "Profile Registration", "1.0.0", "", ""};
constexpr Profile software_update = {"ZYL:DMTF:Software Update:1.0.0", "Software Update", "1.0.0",
                                     "zyl/cimv2", "ZYL_SoftwareInstallationService"};

void add_key(Instance *inst, const std::string &name, Value v)
{
    inst->path.set_key(name, v);
    inst->set_property(name, std::move(v));
}

class Interop {
public:
    Interop(const CMPIBroker *mb, const CMPIContext *ctx, std::string ns)
        : mb_(mb), ctx_(ctx), ns_(std::move(ns)), system_(system_name())
    {}

    // Every instance of every interop class, associations included.
    std::vector<Instance> all()
    {
        std::vector<Instance> out;
        for (const auto &n : namespaces())
            out.push_back(namespace_instance(n));
        out.push_back(object_manager());
        const auto central = central_paths(software_update);
        out.push_back(profile(profile_registration));
        if (!central.empty()) {
            out.push_back(profile(software_update));
            for (const auto &c : central)
                out.push_back(association("CIM_ElementConformsToProfile", "ConformantStandard",
                                          profile(software_update).path, "ManagedElement", c));
            // Every profile references the registration profile it is advertised by.
            out.push_back(association("CIM_ReferencedProfile", "Antecedent",
                                      profile(profile_registration).path, "Dependent",
                                      profile(software_update).path));
        }
        return out;
    }

    std::vector<Instance> of_class(const std::string &cls)
    {
        std::vector<Instance> out;
        for (auto &i : all())
            if (same(i.path.class_name, cls))
                out.push_back(std::move(i));
        return out;
    }

private:
    std::vector<std::string> namespaces() const
    {
        std::vector<std::string> out;
        auto add = [&](const std::string &n) {
            if (n.empty())
                return;
            for (const auto &o : out)
                if (o == n)
                    return;
            out.push_back(n);
        };
        Host::Impl *h = host_of(mb_);
        if (h == nullptr)
            return out;
        auto regs_now = h->registrations_snapshot();
        for (const auto &r : *regs_now)
            for (const auto &n : r.namespaces)
                add(n);
        for (const auto &c : h->repo.class_names())
            if (const ClassDecl *d = h->repo.find_class(c))
                add(d->name_space);
        return out;
    }

    Instance namespace_instance(const std::string &name) const
    {
        Instance i;
        i.path = ObjectPath(ns_, "CIM_Namespace");
        add_key(&i, "SystemCreationClassName", str("CIM_ComputerSystem"));
        add_key(&i, "SystemName", str(system_));
        add_key(&i, "ObjectManagerCreationClassName", str("CIM_ObjectManager"));
        add_key(&i, "ObjectManagerName", str(object_manager_name));
        add_key(&i, "CreationClassName", str("CIM_Namespace"));
        add_key(&i, "Name", str(name));
        return i;
    }

    Instance object_manager() const
    {
        Instance i;
        i.path = ObjectPath(ns_, "CIM_ObjectManager");
        add_key(&i, "SystemCreationClassName", str("CIM_ComputerSystem"));
        add_key(&i, "SystemName", str(system_));
        add_key(&i, "CreationClassName", str("CIM_ObjectManager"));
        add_key(&i, "Name", str(object_manager_name));
        i.set_property("ElementName", str(object_manager_name));
        i.set_property("Description",
                       str(std::string("cimhost CIM server version ") + CIMHOST_VERSION));
        i.set_property("EnabledState", Value::uint_value(CMPI_uint16, 2));
        i.set_property("OperationalStatus",
                       Value::array(CMPI_uint16, {Value::uint_value(CMPI_uint16, 2)}));
        return i;
    }

    Instance profile(const Profile &p) const
    {
        Instance i;
        i.path = ObjectPath(ns_, "CIM_RegisteredProfile");
        add_key(&i, "InstanceID", str(p.id));
        i.set_property("RegisteredOrganization", Value::uint_value(CMPI_uint16, 2));
        i.set_property("RegisteredName", str(p.name));
        i.set_property("RegisteredVersion", str(p.version));
        // Not advertised through SLP: clients find it here.
        i.set_property("AdvertiseTypes",
                       Value::array(CMPI_uint16, {Value::uint_value(CMPI_uint16, 2)}));
        return i;
    }

    Instance association(const char *cls, const char *role1, const ObjectPath &end1,
                         const char *role2, const ObjectPath &end2) const
    {
        Instance i;
        i.path = ObjectPath(ns_, cls);
        add_key(&i, role1, Value::reference(end1));
        add_key(&i, role2, Value::reference(end2));
        return i;
    }

    // The central instances, as the provider of the central class enumerates them; none when
    // no provider serves it or the enumeration fails.
    std::vector<ObjectPath> central_paths(const Profile &p) const
    {
        std::vector<ObjectPath> out;
        if (p.central_class[0] == '\0')
            return out;
        Host::Impl *h = host_of(mb_);
        bool registered = false;
        if (h != nullptr) {
            auto regs_now = h->registrations_snapshot();
            for (const auto &r : *regs_now)
                for (const auto &n : r.namespaces)
                    if (n == p.central_ns && same(r.class_name, p.central_class))
                        registered = true;
        }
        if (!registered)
            return out;
        CMPIStatus st{CMPI_RC_OK, nullptr};
        CMPIObjectPath *cop = new_path(ObjectPath(p.central_ns, p.central_class));
        CMPIEnumeration *en = mb_->bft->enumerateInstanceNames(mb_, ctx_, cop, &st);
        if (en == nullptr || st.rc != CMPI_RC_OK)
            return out;
        while (en->ft->hasNext(en, nullptr)) {
            CMPIData d = en->ft->getNext(en, nullptr);
            if (d.type != CMPI_ref || d.value.ref == nullptr)
                continue;
            if (PathObj *po = as_path(d.value.ref)) {
                ObjectPath path = po->path;
                if (path.name_space.empty())
                    path.name_space = p.central_ns;
                out.push_back(std::move(path));
            }
        }
        return out;
    }

    const CMPIBroker *mb_;
    const CMPIContext *ctx_;
    std::string ns_;
    std::string system_;
};

ObjectPath path_of(const CMPIObjectPath *cop)
{
    PathObj *p = as_path(cop);
    return p != nullptr ? p->path : ObjectPath{};
}

CMPIStatus ok()
{
    return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus interop_cleanup(CMPIInstanceMI *, const CMPIContext *, CMPIBoolean)
{
    return ok();
}

CMPIStatus interop_enum_names(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                              const CMPIObjectPath *cop)
{
    const ObjectPath ref = path_of(cop);
    for (auto &i : Interop(static_cast<const CMPIBroker *>(mi->hdl), ctx, ref.name_space)
                       .of_class(ref.class_name))
        rslt->ft->returnObjectPath(rslt, new_path(i.path));
    rslt->ft->returnDone(rslt);
    return ok();
}

CMPIStatus interop_enum(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                        const CMPIObjectPath *cop, const char **)
{
    const ObjectPath ref = path_of(cop);
    for (auto &i : Interop(static_cast<const CMPIBroker *>(mi->hdl), ctx, ref.name_space)
                       .of_class(ref.class_name))
        rslt->ft->returnInstance(rslt, new_instance(std::move(i)));
    rslt->ft->returnDone(rslt);
    return ok();
}

CMPIStatus interop_get(CMPIInstanceMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                       const CMPIObjectPath *cop, const char **)
{
    const ObjectPath ref = path_of(cop);
    for (auto &i : Interop(static_cast<const CMPIBroker *>(mi->hdl), ctx, ref.name_space)
                       .of_class(ref.class_name))
        if (i.path == ref) {
            rslt->ft->returnInstance(rslt, new_instance(std::move(i)));
            rslt->ft->returnDone(rslt);
            return ok();
        }
    return make_status(CMPI_RC_ERR_NOT_FOUND, std::string("no such instance"));
}

CMPIStatus interop_not_supported(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                 const CMPIObjectPath *, const CMPIInstance *)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus interop_modify(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                          const CMPIObjectPath *, const CMPIInstance *, const char **)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus interop_delete(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                          const CMPIObjectPath *)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus interop_query(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                         const CMPIObjectPath *, const char *, const char *)
{
    return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}

CMPIInstanceMIFT interop_instance_ft = {
    CMPICurrentVersion, CMPICurrentVersion,    "instancecimhost_interop",
    interop_cleanup,    interop_enum_names,    interop_enum,
    interop_get,        interop_not_supported, interop_modify,
    interop_delete,     interop_query};

// One traversal step from `source` through the association instances of the namespace.
struct Step {
    Instance association;
    ObjectPath other;
};

bool class_is(const ClassRepository *repo, const std::string &cls, const char *filter)
{
    if (filter == nullptr || *filter == '\0')
        return true;
    return same(cls, filter) || (repo != nullptr && repo->is_a(cls, filter));
}

std::vector<Step> steps(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *cop,
                        const char *assoc_class, const char *result_class, const char *role,
                        const char *result_role)
{
    const ObjectPath source = path_of(cop);
    Host::Impl *h = host_of(mb);
    const ClassRepository *repo = h != nullptr ? &h->repo : nullptr;
    std::vector<Step> out;
    for (auto &a : Interop(mb, ctx, source.name_space).all()) {
        if (a.path.keys.size() != 2 || !a.path.keys[0].second.ref || !a.path.keys[1].second.ref ||
            !class_is(repo, a.path.class_name, assoc_class))
            continue;
        for (int end = 0; end < 2; ++end) {
            const auto &[src_role, src] = a.path.keys[end];
            const auto &[other_role, other] = a.path.keys[1 - end];
            if (!(*src.ref == source))
                continue;
            if (role != nullptr && *role != '\0' && !same(src_role, role))
                continue;
            if (result_role != nullptr && *result_role != '\0' && !same(other_role, result_role))
                continue;
            if (!class_is(repo, other.ref->class_name, result_class))
                continue;
            out.push_back({a, *other.ref});
        }
    }
    return out;
}

CMPIStatus interop_assoc_cleanup(CMPIAssociationMI *, const CMPIContext *, CMPIBoolean)
{
    return ok();
}

CMPIStatus interop_associators(CMPIAssociationMI *mi, const CMPIContext *ctx,
                               const CMPIResult *rslt, const CMPIObjectPath *cop,
                               const char *assoc_class, const char *result_class, const char *role,
                               const char *result_role, const char **props)
{
    const auto *mb = static_cast<const CMPIBroker *>(mi->hdl);
    for (auto &s : steps(mb, ctx, cop, assoc_class, result_class, role, result_role)) {
        // The other end may live in another namespace: its own provider answers for it.
        CMPIStatus st{CMPI_RC_OK, nullptr};
        CMPIInstance *inst = mb->bft->getInstance(mb, ctx, new_path(s.other), props, &st);
        if (inst != nullptr && st.rc == CMPI_RC_OK)
            rslt->ft->returnInstance(rslt, inst);
    }
    rslt->ft->returnDone(rslt);
    return ok();
}

CMPIStatus interop_associator_names(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                    const CMPIResult *rslt, const CMPIObjectPath *cop,
                                    const char *assoc_class, const char *result_class,
                                    const char *role, const char *result_role)
{
    const auto *mb = static_cast<const CMPIBroker *>(mi->hdl);
    for (auto &s : steps(mb, ctx, cop, assoc_class, result_class, role, result_role))
        rslt->ft->returnObjectPath(rslt, new_path(s.other));
    rslt->ft->returnDone(rslt);
    return ok();
}

CMPIStatus interop_references(CMPIAssociationMI *mi, const CMPIContext *ctx, const CMPIResult *rslt,
                              const CMPIObjectPath *cop, const char *result_class, const char *role,
                              const char **)
{
    const auto *mb = static_cast<const CMPIBroker *>(mi->hdl);
    for (auto &s : steps(mb, ctx, cop, result_class, nullptr, role, nullptr))
        rslt->ft->returnInstance(rslt, new_instance(std::move(s.association)));
    rslt->ft->returnDone(rslt);
    return ok();
}

CMPIStatus interop_reference_names(CMPIAssociationMI *mi, const CMPIContext *ctx,
                                   const CMPIResult *rslt, const CMPIObjectPath *cop,
                                   const char *result_class, const char *role)
{
    const auto *mb = static_cast<const CMPIBroker *>(mi->hdl);
    for (auto &s : steps(mb, ctx, cop, result_class, nullptr, role, nullptr))
        rslt->ft->returnObjectPath(rslt, new_path(s.association.path));
    rslt->ft->returnDone(rslt);
    return ok();
}

CMPIAssociationMIFT interop_assoc_ft = {CMPICurrentVersion,           CMPICurrentVersion,
                                        "associationcimhost_interop", interop_assoc_cleanup,
                                        interop_associators,          interop_associator_names,
                                        interop_references,           interop_reference_names};

// One MI pair per broker: several hosts may live in one process. The broker is kept in hdl.
std::mutex keep_mutex;
std::vector<std::unique_ptr<CMPIInstanceMI>> kept_instance_mis;
std::vector<std::unique_ptr<CMPIAssociationMI>> kept_assoc_mis;

CMPIInstanceMI *interop_create_instance(const CMPIBroker *mb, const CMPIContext *, CMPIStatus *rc)
{
    auto *mi = new CMPIInstanceMI{mb, &interop_instance_ft};
    std::lock_guard<std::mutex> lock(keep_mutex);
    kept_instance_mis.emplace_back(mi);
    if (rc)
        *rc = ok();
    return mi;
}

CMPIAssociationMI *interop_create_association(const CMPIBroker *mb, const CMPIContext *,
                                              CMPIStatus *rc)
{
    auto *mi = new CMPIAssociationMI{const_cast<CMPIBroker *>(mb), &interop_assoc_ft};
    std::lock_guard<std::mutex> lock(keep_mutex);
    kept_assoc_mis.emplace_back(mi);
    if (rc)
        *rc = ok();
    return mi;
}

} // namespace

const BuiltinProvider &interop_builtin_provider()
{
    static const BuiltinProvider p{"cimhost_interop", interop_create_instance,
                                   interop_create_association};
    return p;
}

} // namespace cimhost::detail
