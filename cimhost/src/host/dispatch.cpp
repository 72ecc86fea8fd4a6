// Routing of one request to the MIs that serve it, and the call into each MI.
//   - instance operations and methods: the provider registered for the class or, failing
//     that, for its nearest registered superclass;
//   - enumerations: every provider registered for the class or a subclass (each called with
//     its registered class), else the nearest superclass's provider;
//   - association traversals: every association provider of the namespace whose class lies
//     below the requested association class (assocClass, or resultClass for references),
//     each provider called once.
#include "call_frame.h"
#include "host_core.h"

#include <strings.h>

namespace cimhost {

using detail::Op;
using detail::Outcome;
using detail::Request;

namespace {

bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool serves_namespace(const Registration &r, const std::string &ns)
{
    for (const auto &n : r.namespaces)
        if (n == ns)
            return true;
    return false;
}

bool is_assoc_op(Op op)
{
    return op == Op::associators || op == Op::associator_names || op == Op::references ||
           op == Op::reference_names;
}

bool kind_matches(const Registration &r, Op op)
{
    if (op == Op::invoke_method)
        return r.method;
    if (is_assoc_op(op))
        return r.association;
    return r.instance;
}

struct Target {
    std::string provider;
    std::string class_name; // class put into the request's object path
};

const char *op_word(Op op)
{
    if (op == Op::invoke_method)
        return "method";
    if (is_assoc_op(op))
        return "association";
    return "instance";
}

// Keeps the property list's strings alive while the MI reads them.
struct CPropertyList {
    explicit CPropertyList(const PropertyList &props)
    {
        if (!props)
            return;
        for (const auto &p : *props)
            ptrs.push_back(p.c_str());
        ptrs.push_back(nullptr);
    }
    const char **get() { return ptrs.empty() ? nullptr : ptrs.data(); }
    std::vector<const char *> ptrs;
};

const char *or_null(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

struct ActiveCall {
    explicit ActiveCall(detail::LoadedProvider &p) : lp(p) { ++lp.active_calls; }
    ~ActiveCall() { --lp.active_calls; }
    detail::LoadedProvider &lp;
};

Status missing_slot(const std::string &provider, const char *what)
{
    return Status::error(CMPI_RC_ERR_NOT_SUPPORTED, "provider " + provider + " has no " + what);
}

// One MI call's arguments, made in the call's frame.
struct MiCall {
    const Request &req;
    const detail::LoadedProvider &lp;
    const std::string &provider;
    const CMPIContext *ctx;
    const CMPIResult *rslt;
    CMPIObjectPath *path;
    const char **props;
    Outcome *out;
};

// Calls the function in `slot` of the provider's MI through `call`; refused when the provider
// has no such MI or leaves the slot empty.
template <typename MI, typename FT, typename Fn, typename Call>
Status call_slot(const MiCall &c, MI *mi, const char *mi_word, Fn FT::*slot, const char *slot_name,
                 Call call)
{
    if (!mi)
        return missing_slot(c.provider, mi_word);
    Fn fn = mi->ft->*slot;
    if (!fn)
        return missing_slot(c.provider, slot_name);
    // The message is read here, while the call's frame still holds it.
    return detail::status_of(call(fn, mi));
}

#define INSTANCE_SLOT(name) c.lp.instance_mi, "instance MI", &CMPIInstanceMIFT::name, #name
#define ASSOCIATION_SLOT(name) \
    c.lp.association_mi, "association MI", &CMPIAssociationMIFT::name, #name

Status enum_names(const MiCall &c)
{
    return call_slot(c, INSTANCE_SLOT(enumerateInstanceNames),
                     [&](auto fn, auto mi) { return fn(mi, c.ctx, c.rslt, c.path); });
}

Status enum_instances(const MiCall &c)
{
    return call_slot(c, INSTANCE_SLOT(enumerateInstances),
                     [&](auto fn, auto mi) { return fn(mi, c.ctx, c.rslt, c.path, c.props); });
}

Status get_instance(const MiCall &c)
{
    return call_slot(c, INSTANCE_SLOT(getInstance),
                     [&](auto fn, auto mi) { return fn(mi, c.ctx, c.rslt, c.path, c.props); });
}

Status create_instance(const MiCall &c)
{
    return call_slot(c, INSTANCE_SLOT(createInstance), [&](auto fn, auto mi) {
        return fn(mi, c.ctx, c.rslt, c.path, detail::new_instance(c.req.inst));
    });
}

Status modify_instance(const MiCall &c)
{
    return call_slot(c, INSTANCE_SLOT(modifyInstance), [&](auto fn, auto mi) {
        return fn(mi, c.ctx, c.rslt, c.path, detail::new_instance(c.req.inst), c.props);
    });
}

Status delete_instance(const MiCall &c)
{
    return call_slot(c, INSTANCE_SLOT(deleteInstance),
                     [&](auto fn, auto mi) { return fn(mi, c.ctx, c.rslt, c.path); });
}

Status associators(const MiCall &c)
{
    const AssocFilter &f = c.req.filter;
    return call_slot(c, ASSOCIATION_SLOT(associators), [&](auto fn, auto mi) {
        return fn(mi, c.ctx, c.rslt, c.path, or_null(f.assoc_class), or_null(f.result_class),
                  or_null(f.role), or_null(f.result_role), c.props);
    });
}

Status associator_names(const MiCall &c)
{
    const AssocFilter &f = c.req.filter;
    return call_slot(c, ASSOCIATION_SLOT(associatorNames), [&](auto fn, auto mi) {
        return fn(mi, c.ctx, c.rslt, c.path, or_null(f.assoc_class), or_null(f.result_class),
                  or_null(f.role), or_null(f.result_role));
    });
}

Status references(const MiCall &c)
{
    const AssocFilter &f = c.req.filter;
    return call_slot(c, ASSOCIATION_SLOT(references), [&](auto fn, auto mi) {
        return fn(mi, c.ctx, c.rslt, c.path, or_null(f.result_class), or_null(f.role), c.props);
    });
}

Status reference_names(const MiCall &c)
{
    const AssocFilter &f = c.req.filter;
    return call_slot(c, ASSOCIATION_SLOT(referenceNames), [&](auto fn, auto mi) {
        return fn(mi, c.ctx, c.rslt, c.path, or_null(f.result_class), or_null(f.role));
    });
}

#undef INSTANCE_SLOT
#undef ASSOCIATION_SLOT

Status invoke_method(const MiCall &c)
{
    return call_slot(c, c.lp.method_mi, "method MI", &CMPIMethodMIFT::invokeMethod, "invokeMethod",
                     [&](auto fn, auto mi) {
                         CMPIArgs *in = detail::new_args(c.req.in_args);
                         CMPIArgs *outa = detail::new_args({});
                         CMPIStatus cst =
                             fn(mi, c.ctx, c.rslt, c.path, c.req.method.c_str(), in, outa);
                         if (detail::ArgsObj *a = detail::as_args(outa))
                             c.out->out_args = a->args;
                         return cst;
                     });
}

using OpCall = Status (*)(const MiCall &);

OpCall call_of(Op op)
{
    switch (op) {
    case Op::enum_names: return enum_names;
    case Op::enum_instances: return enum_instances;
    case Op::get_instance: return get_instance;
    case Op::create_instance: return create_instance;
    case Op::modify_instance: return modify_instance;
    case Op::delete_instance: return delete_instance;
    case Op::associators: return associators;
    case Op::associator_names: return associator_names;
    case Op::references: return references;
    case Op::reference_names: return reference_names;
    case Op::invoke_method: return invoke_method;
    }
    return invoke_method;
}

// Why the request cannot be served at all (its namespace, its class), or OK.
Status refusal(const Request &req, const std::vector<Registration> &all,
               const ClassRepository &repo)
{
    const std::string &ns = req.path.name_space;
    const std::string &cls = req.path.class_name;
    bool ns_known = false, class_registered = false;
    for (const auto &r : all)
        if (serves_namespace(r, ns)) {
            ns_known = true;
            if (same_name(r.class_name, cls))
                class_registered = true;
        }
    if (!ns_known)
        return Status::error(CMPI_RC_ERR_INVALID_NAMESPACE,
                             "no provider serves namespace '" + ns + "'");
    if (cls.empty())
        return Status::error(CMPI_RC_ERR_INVALID_PARAMETER, "object path without class name");
    if (!class_registered && !repo.find_class(cls))
        return Status::error(CMPI_RC_ERR_INVALID_CLASS,
                             "class " + cls + " is not known in namespace " + ns);
    return Status{};
}

// The providers to call, in order, each with the class to put into its request's path.
std::vector<Target> targets_of(const Request &req, const std::vector<Registration> &all,
                               const ClassRepository &repo)
{
    const std::string &ns = req.path.name_space;
    const std::string &cls = req.path.class_name;
    std::vector<Target> targets;
    auto add_target = [&](const std::string &provider, const std::string &c,
                          bool once_per_provider) {
        for (const auto &t : targets)
            if (t.provider == provider && (once_per_provider || same_name(t.class_name, c)))
                return;
        targets.push_back({provider, c});
    };
    if (is_assoc_op(req.op)) {
        const std::string &filter = (req.op == Op::references || req.op == Op::reference_names)
                                        ? req.filter.result_class
                                        : req.filter.assoc_class;
        for (const auto &r : all)
            if (r.association && serves_namespace(r, ns) &&
                (filter.empty() || same_name(r.class_name, filter) ||
                 repo.is_a(r.class_name, filter)))
                add_target(r.provider, cls, true);
        return targets;
    }
    if (req.op == Op::enum_names || req.op == Op::enum_instances) {
        for (const auto &r : all)
            if (kind_matches(r, req.op) && serves_namespace(r, ns) &&
                (same_name(r.class_name, cls) || repo.is_a(r.class_name, cls)))
                add_target(r.provider, same_name(r.class_name, cls) ? cls : r.class_name, false);
        if (!targets.empty())
            return targets;
    }
    std::vector<std::string> chain = repo.superclass_chain(cls);
    if (chain.empty())
        chain.push_back(cls);
    for (const auto &c : chain)
        for (const auto &r : all)
            if (kind_matches(r, req.op) && serves_namespace(r, ns) && same_name(r.class_name, c)) {
                add_target(r.provider, cls, false);
                return targets;
            }
    return targets;
}

} // namespace

Outcome Host::Impl::execute(const Request &req)
{
    Outcome out;
    Result &res = out.result;
    auto regs_now = registrations_snapshot();
    res.status = refusal(req, *regs_now, repo);
    if (!res.status.ok())
        return out;
    std::vector<Target> targets = targets_of(req, *regs_now, repo);
    if (targets.empty()) {
        if (req.op == Op::enum_names || req.op == Op::enum_instances || is_assoc_op(req.op))
            return out;
        res.status =
            Status::error(CMPI_RC_ERR_NOT_SUPPORTED,
                          std::string("no ") + op_word(req.op) + " provider for class " +
                              req.path.class_name + " in namespace " + req.path.name_space);
        return out;
    }

    const OpCall call = call_of(req.op);
    detail::ResultSink sink;
    for (const auto &t : targets) {
        std::shared_ptr<detail::LoadedProvider> lp;
        res.status = load(t.provider, &lp);
        if (!res.status.ok())
            break;
        ActiveCall active(*lp);
        detail::CallFrame frame(req.context);
        ObjectPath target_path = req.path;
        target_path.class_name = t.class_name;
        CPropertyList props(req.props);
        res.status = call({req, *lp, t.provider, frame.ctx, detail::new_result(&sink),
                           detail::new_path(target_path), props.get(), &out});
        if (!res.status.ok())
            break;
    }
    std::lock_guard<std::mutex> lock(sink.mutex);
    res.instances = std::move(sink.instances);
    res.paths = std::move(sink.paths);
    res.data = std::move(sink.data);
    res.return_done = sink.done;
    return out;
}

} // namespace cimhost
