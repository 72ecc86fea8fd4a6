// The call into a provider's MI for each operation.
#include "mi_calls.h"

#include "call_frame.h"

namespace cimhost::detail {

namespace {

const char *or_null(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

Status missing_slot(const std::string &provider, const char *what)
{
    return Status::error(CMPI_RC_ERR_NOT_SUPPORTED, "provider " + provider + " has no " + what);
}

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

} // namespace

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

} // namespace cimhost::detail
