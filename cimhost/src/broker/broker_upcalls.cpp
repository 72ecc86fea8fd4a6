// CMPIBrokerFT: the up-calls, routed back through the host on the caller's thread (and so
// re-entrantly into any provider, the calling one included), and thread attachment.
#include "call_frame.h"
#include "broker_tables.h"

#include <strings.h>

namespace cimhost::detail {

namespace {

// Context entries of the caller, carried into the nested call.
std::vector<NamedValue> entries_of(Host::Impl &host, const CMPIContext *ctx)
{
    if (ContextObj *c = as_context(ctx)) {
        std::lock_guard<std::mutex> lock(c->mutex);
        return c->entries;
    }
    return host.default_context();
}

void report(CMPIStatus *rc, const Status &st)
{
    if (!rc)
        return;
    rc->rc = st.code;
    rc->msg = st.message.empty() ? nullptr : new_string(st.message);
}

// The preamble of every up-call: the host behind the broker and the request for `kind` on
// the caller's path, with the caller's context. Refused (`host` null, and
// CMPI_RC_ERR_INVALID_HANDLE in *rc) when the broker or the path is not ours.
struct Upcall {
    Upcall(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op, Op kind,
           CMPIStatus *rc)
    {
        PathObj *p = as_path(op);
        host = host_of(mb);
        if (!host || !p) {
            host = nullptr;
            set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
            return;
        }
        req.op = kind;
        req.path = p->path;
        req.context = entries_of(*host, ctx);
    }
    explicit operator bool() const { return host != nullptr; }
    Outcome run() const { return host->execute(req); }

    Host::Impl *host = nullptr;
    Request req;
};

PropertyList props_of(const char **properties)
{
    if (!properties)
        return std::nullopt;
    std::vector<std::string> v;
    for (const char **p = properties; *p; ++p)
        v.emplace_back(*p);
    return v;
}

std::string text_or_empty(const char *s)
{
    return s ? s : "";
}

CMPIEnumeration *enumeration_of(const Outcome &out, bool paths, CMPIStatus *rc)
{
    report(rc, out.result.status);
    if (!out.result.status.ok())
        return nullptr;
    std::vector<Value> items;
    if (paths)
        for (const auto &p : out.result.paths)
            items.push_back(Value::reference(p));
    else
        for (const auto &i : out.result.instances)
            items.push_back(Value::instance(i));
    return new_enumeration(std::move(items));
}

// ---- CMPIBrokerFT

CMPIContext *b_prepare_attach(const CMPIBroker *mb, const CMPIContext *ctx)
{
    Host::Impl *host = host_of(mb);
    if (!host)
        return nullptr;
    auto arena = std::make_unique<Arena>();
    Arena *a = arena.get();
    CMPIContext *copy = new_context(entries_of(*host, ctx), true);
    // Owned by the host, not the provider: a release() of it must not free it.
    as_context(copy)->cloned = false;
    as_context(copy)->attach_arena = a;
    // The context and its arena stay with the host until it ends: a thread may still hold
    // the context after detaching.
    std::lock_guard<std::mutex> lock(host->attach_mutex);
    host->attach_arenas.push_back(std::move(arena));
    host->attach_contexts.push_back(copy);
    return copy;
}

thread_local Arena *t_before_attach = nullptr;

CMPIStatus b_attach(const CMPIBroker *mb, const CMPIContext *ctx)
{
    ContextObj *c = as_context(ctx);
    if (!host_of(mb) || !c || !c->attach_arena)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    t_before_attach = exchange_thread_arena(c->attach_arena);
    return make_status(CMPI_RC_OK);
}

CMPIStatus b_detach(const CMPIBroker *mb, const CMPIContext *ctx)
{
    ContextObj *c = as_context(ctx);
    if (!host_of(mb) || !c || !c->attach_arena)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    Arena *mine = exchange_thread_arena(t_before_attach);
    t_before_attach = nullptr;
    // Objects made by the thread while attached end with it.
    if (mine == c->attach_arena)
        mine->clear();
    return make_status(CMPI_RC_OK);
}

CMPIStatus b_deliver(const CMPIBroker *, const CMPIContext *, const char *, const CMPIInstance *)
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIEnumeration *b_enum_names(const CMPIBroker *mb, const CMPIContext *ctx,
                              const CMPIObjectPath *op, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::enum_names, rc);
    if (!up)
        return nullptr;
    return enumeration_of(up.run(), true, rc);
}

CMPIInstance *b_get_instance(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                             const char **properties, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::get_instance, rc);
    if (!up)
        return nullptr;
    up.req.props = props_of(properties);
    Outcome out = up.run();
    if (out.result.status.ok() && out.result.instances.empty()) {
        report(rc, Status::error(CMPI_RC_ERR_NOT_FOUND, "instance not found"));
        return nullptr;
    }
    report(rc, out.result.status);
    if (!out.result.status.ok())
        return nullptr;
    return new_instance(out.result.instances.front());
}

CMPIObjectPath *b_create_instance(const CMPIBroker *mb, const CMPIContext *ctx,
                                  const CMPIObjectPath *op, const CMPIInstance *inst,
                                  CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::create_instance, rc);
    if (!up)
        return nullptr;
    InstanceObj *i = checked(as_instance(inst), rc);
    if (!i)
        return nullptr;
    up.req.inst = i->result();
    Outcome out = up.run();
    report(rc, out.result.status);
    if (!out.result.status.ok())
        return nullptr;
    return new_path(out.result.paths.empty() ? up.req.path : out.result.paths.front());
}

CMPIStatus b_modify_instance(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                             const CMPIInstance *inst, const char **properties)
{
    CMPIStatus st{CMPI_RC_OK, nullptr};
    Upcall up(mb, ctx, op, Op::modify_instance, &st);
    if (!up)
        return st;
    InstanceObj *i = as_instance(inst);
    if (!i)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    up.req.inst = i->result();
    up.req.props = props_of(properties);
    report(&st, up.run().result.status);
    return st;
}

CMPIStatus b_delete_instance(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op)
{
    CMPIStatus st{CMPI_RC_OK, nullptr};
    Upcall up(mb, ctx, op, Op::delete_instance, &st);
    if (!up)
        return st;
    report(&st, up.run().result.status);
    return st;
}

CMPIEnumeration *b_exec_query(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                              const char *, const char *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIEnumeration *b_enum_instances(const CMPIBroker *mb, const CMPIContext *ctx,
                                  const CMPIObjectPath *op, const char **properties, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::enum_instances, rc);
    if (!up)
        return nullptr;
    up.req.props = props_of(properties);
    return enumeration_of(up.run(), false, rc);
}

CMPIEnumeration *b_associators(const CMPIBroker *mb, const CMPIContext *ctx,
                               const CMPIObjectPath *op, const char *assoc_class,
                               const char *result_class, const char *role, const char *result_role,
                               const char **properties, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::associators, rc);
    if (!up)
        return nullptr;
    up.req.filter = {text_or_empty(assoc_class), text_or_empty(result_class), text_or_empty(role),
                     text_or_empty(result_role)};
    up.req.props = props_of(properties);
    return enumeration_of(up.run(), false, rc);
}

CMPIEnumeration *b_associator_names(const CMPIBroker *mb, const CMPIContext *ctx,
                                    const CMPIObjectPath *op, const char *assoc_class,
                                    const char *result_class, const char *role,
                                    const char *result_role, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::associator_names, rc);
    if (!up)
        return nullptr;
    up.req.filter = {text_or_empty(assoc_class), text_or_empty(result_class), text_or_empty(role),
                     text_or_empty(result_role)};
    return enumeration_of(up.run(), true, rc);
}

CMPIEnumeration *b_references(const CMPIBroker *mb, const CMPIContext *ctx,
                              const CMPIObjectPath *op, const char *result_class, const char *role,
                              const char **properties, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::references, rc);
    if (!up)
        return nullptr;
    up.req.filter.result_class = text_or_empty(result_class);
    up.req.filter.role = text_or_empty(role);
    up.req.props = props_of(properties);
    return enumeration_of(up.run(), false, rc);
}

CMPIEnumeration *b_reference_names(const CMPIBroker *mb, const CMPIContext *ctx,
                                   const CMPIObjectPath *op, const char *result_class,
                                   const char *role, CMPIStatus *rc)
{
    Upcall up(mb, ctx, op, Op::reference_names, rc);
    if (!up)
        return nullptr;
    up.req.filter.result_class = text_or_empty(result_class);
    up.req.filter.role = text_or_empty(role);
    return enumeration_of(up.run(), true, rc);
}

CMPIData b_invoke(const CMPIBroker *mb, const CMPIContext *ctx, const CMPIObjectPath *op,
                  const char *method, const CMPIArgs *in, CMPIArgs *out, CMPIStatus *rc)
{
    CMPIData none{};
    none.type = CMPI_null;
    none.state = CMPI_nullValue;
    Upcall up(mb, ctx, op, Op::invoke_method, rc);
    if (!up)
        return none;
    if (!method || !*method) {
        set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return none;
    }
    ArgsObj *out_args = out ? as_args(out) : nullptr;
    if ((in && !as_args(in)) || (out && !out_args)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return none;
    }
    up.req.method = method;
    if (in)
        up.req.in_args = as_args(in)->args;
    Outcome res = up.run();
    report(rc, res.result.status);
    if (out_args)
        for (auto &a : res.out_args)
            out_args->args.push_back(std::move(a));
    if (!res.result.status.ok() || res.result.data.empty())
        return none;
    return data_from_value(res.result.data.front());
}

CMPIStatus b_set_property(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                          const char *, const CMPIValue *, CMPIType)
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIData b_get_property(const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
                        const char *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return not_found_data();
}

} // namespace

CMPIBrokerFT broker_ft = {
    CMPI_MB_Class_2 | CMPI_MB_AssociationTraversal | CMPI_MB_OSEncapsulationSupport,
    CMPIVersion200,
    "cimhost",
    b_prepare_attach,
    b_attach,
    b_detach,
    b_deliver,
    b_enum_names,
    b_get_instance,
    b_create_instance,
    b_modify_instance,
    b_delete_instance,
    b_exec_query,
    b_enum_instances,
    b_associators,
    b_associator_names,
    b_references,
    b_reference_names,
    b_invoke,
    b_set_property,
    b_get_property,
};

} // namespace cimhost::detail
