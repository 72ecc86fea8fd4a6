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

bool is_instance_op(Op op)
{
    return op == Op::enum_names || op == Op::enum_instances || op == Op::get_instance ||
           op == Op::create_instance || op == Op::modify_instance || op == Op::delete_instance;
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

} // namespace

Outcome Host::Impl::execute(const Request &req)
{
    Outcome out;
    Result &res = out.result;
    const std::string &ns = req.path.name_space;
    const std::string &cls = req.path.class_name;
    auto regs_now = registrations_snapshot();
    const std::vector<Registration> &all = *regs_now;

    bool ns_known = false, class_registered = false;
    for (const auto &r : all)
        if (serves_namespace(r, ns)) {
            ns_known = true;
            if (same_name(r.class_name, cls))
                class_registered = true;
        }
    if (!ns_known) {
        res.status = Status::error(CMPI_RC_ERR_INVALID_NAMESPACE,
                                   "no provider serves namespace '" + ns + "'");
        return out;
    }
    if (cls.empty()) {
        res.status = Status::error(CMPI_RC_ERR_INVALID_PARAMETER, "object path without class name");
        return out;
    }
    if (!class_registered && !repo.find_class(cls)) {
        res.status = Status::error(CMPI_RC_ERR_INVALID_CLASS,
                                   "class " + cls + " is not known in namespace " + ns);
        return out;
    }

    // Choose the targets.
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
    } else {
        if (req.op == Op::enum_names || req.op == Op::enum_instances) {
            for (const auto &r : all)
                if (kind_matches(r, req.op) && serves_namespace(r, ns) &&
                    (same_name(r.class_name, cls) || repo.is_a(r.class_name, cls)))
                    add_target(r.provider, same_name(r.class_name, cls) ? cls : r.class_name,
                               false);
        }
        if (targets.empty()) {
            std::vector<std::string> chain = repo.superclass_chain(cls);
            if (chain.empty())
                chain.push_back(cls);
            for (const auto &c : chain) {
                for (const auto &r : all)
                    if (kind_matches(r, req.op) && serves_namespace(r, ns) &&
                        same_name(r.class_name, c)) {
                        add_target(r.provider, cls, false);
                        break;
                    }
                if (!targets.empty())
                    break;
            }
        }
    }
    if (targets.empty()) {
        if (req.op == Op::enum_names || req.op == Op::enum_instances || is_assoc_op(req.op))
            return out;
        res.status = Status::error(CMPI_RC_ERR_NOT_SUPPORTED, std::string("no ") + op_word(req.op) +
                                                                  " provider for class " + cls +
                                                                  " in namespace " + ns);
        return out;
    }

    detail::ResultSink sink;
    for (const auto &t : targets) {
        std::shared_ptr<detail::LoadedProvider> lp;
        Status st = load(t.provider, &lp);
        if (!st.ok()) {
            res.status = st;
            break;
        }
        ActiveCall active(*lp);
        detail::CallFrame frame(req.context);
        const CMPIResult *rslt = detail::new_result(&sink);
        ObjectPath target_path = req.path;
        target_path.class_name = t.class_name;
        CMPIObjectPath *op = detail::new_path(target_path);
        CPropertyList props(req.props);
        const AssocFilter &f = req.filter;
        CMPIStatus cst{CMPI_RC_OK, nullptr};

        if (is_instance_op(req.op)) {
            CMPIInstanceMI *mi = lp->instance_mi;
            if (!mi) {
                res.status = missing_slot(t.provider, "instance MI");
                break;
            }
            const CMPIInstanceMIFT *ft = mi->ft;
            switch (req.op) {
            case Op::enum_names:
                if (!ft->enumerateInstanceNames) {
                    st = missing_slot(t.provider, "enumerateInstanceNames");
                    break;
                }
                cst = ft->enumerateInstanceNames(mi, frame.ctx, rslt, op);
                break;
            case Op::enum_instances:
                if (!ft->enumerateInstances) {
                    st = missing_slot(t.provider, "enumerateInstances");
                    break;
                }
                cst = ft->enumerateInstances(mi, frame.ctx, rslt, op, props.get());
                break;
            case Op::get_instance:
                if (!ft->getInstance) {
                    st = missing_slot(t.provider, "getInstance");
                    break;
                }
                cst = ft->getInstance(mi, frame.ctx, rslt, op, props.get());
                break;
            case Op::create_instance:
                if (!ft->createInstance) {
                    st = missing_slot(t.provider, "createInstance");
                    break;
                }
                cst = ft->createInstance(mi, frame.ctx, rslt, op, detail::new_instance(req.inst));
                break;
            case Op::modify_instance:
                if (!ft->modifyInstance) {
                    st = missing_slot(t.provider, "modifyInstance");
                    break;
                }
                cst = ft->modifyInstance(mi, frame.ctx, rslt, op, detail::new_instance(req.inst),
                                         props.get());
                break;
            case Op::delete_instance:
                if (!ft->deleteInstance) {
                    st = missing_slot(t.provider, "deleteInstance");
                    break;
                }
                cst = ft->deleteInstance(mi, frame.ctx, rslt, op);
                break;
            default: break;
            }
        } else if (is_assoc_op(req.op)) {
            CMPIAssociationMI *mi = lp->association_mi;
            if (!mi) {
                res.status = missing_slot(t.provider, "association MI");
                break;
            }
            const CMPIAssociationMIFT *ft = mi->ft;
            switch (req.op) {
            case Op::associators:
                if (!ft->associators) {
                    st = missing_slot(t.provider, "associators");
                    break;
                }
                cst = ft->associators(mi, frame.ctx, rslt, op, or_null(f.assoc_class),
                                      or_null(f.result_class), or_null(f.role),
                                      or_null(f.result_role), props.get());
                break;
            case Op::associator_names:
                if (!ft->associatorNames) {
                    st = missing_slot(t.provider, "associatorNames");
                    break;
                }
                cst = ft->associatorNames(mi, frame.ctx, rslt, op, or_null(f.assoc_class),
                                          or_null(f.result_class), or_null(f.role),
                                          or_null(f.result_role));
                break;
            case Op::references:
                if (!ft->references) {
                    st = missing_slot(t.provider, "references");
                    break;
                }
                cst = ft->references(mi, frame.ctx, rslt, op, or_null(f.result_class),
                                     or_null(f.role), props.get());
                break;
            case Op::reference_names:
                if (!ft->referenceNames) {
                    st = missing_slot(t.provider, "referenceNames");
                    break;
                }
                cst = ft->referenceNames(mi, frame.ctx, rslt, op, or_null(f.result_class),
                                         or_null(f.role));
                break;
            default: break;
            }
        } else {
            CMPIMethodMI *mi = lp->method_mi;
            if (!mi) {
                res.status = missing_slot(t.provider, "method MI");
                break;
            }
            if (!mi->ft->invokeMethod) {
                st = missing_slot(t.provider, "invokeMethod");
            } else {
                CMPIArgs *in = detail::new_args(req.in_args);
                CMPIArgs *outa = detail::new_args({});
                cst = mi->ft->invokeMethod(mi, frame.ctx, rslt, op, req.method.c_str(), in, outa);
                if (detail::ArgsObj *a = detail::as_args(outa))
                    out.out_args = a->args;
            }
        }
        if (!st.ok()) {
            res.status = st;
            break;
        }
        res.status = detail::status_of(cst);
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
