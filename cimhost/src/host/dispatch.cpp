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
#include "mi_calls.h"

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

struct ActiveCall {
    explicit ActiveCall(detail::LoadedProvider &p) : lp(p) { ++lp.active_calls; }
    ~ActiveCall() { --lp.active_calls; }
    detail::LoadedProvider &lp;
};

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

    const detail::OpCall call = detail::call_of(req.op);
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
        res.status = call(detail::MiCall{req, *lp, t.provider, frame.ctx, detail::new_result(&sink),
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
