// cimhost::Host: the public face of the host.
#include "call_frame.h"
#include "broker_tables.h"
#include "builtin_providers.h"

#include <cstdlib>

namespace cimhost {

using detail::Op;
using detail::Request;

Host::Impl::Impl(HostOptions opts) : options(std::move(opts))
{
    if (options.provider_dir.empty())
        options.provider_dir = CIMHOST_PROVIDER_DIR;
    broker.hdl = this;
    broker.bft = &detail::broker_ft;
    broker.eft = &detail::broker_enc_ft;
    broker.xft = &detail::broker_ext_ft;
    broker.mft = &detail::broker_mem_ft;
    if (options.builtin_esx) {
        Registration r;
        r.class_name = detail::esx_class_name;
        r.provider = detail::esx_builtin_provider().name;
        r.location = "(built-in)";
        r.instance = true;
        r.namespaces = {detail::esx_namespace};
        r.file = "(built-in)";
        regs.push_back(r);
    }
    if (options.builtin_interop) {
        for (const char *cls : detail::interop_classes) {
            Registration r;
            r.class_name = cls;
            r.provider = detail::interop_builtin_provider().name;
            r.location = "(built-in)";
            r.instance = true;
            r.association = std::string(cls).find("Profile") != std::string::npos &&
                            std::string(cls) != "CIM_RegisteredProfile";
            r.namespaces = {detail::interop_namespaces[0], detail::interop_namespaces[1]};
            r.file = "(built-in)";
            regs.push_back(r);
        }
    }
    publish_registrations();
}

Host::Impl::~Impl()
{
    closing = true;
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(loaded_mutex);
        for (const auto &l : loaded)
            names.push_back(l.first);
    }
    // Each provider is asked first; one that wants to stay (its workers may still be running
    // its code) is told to end but its library stays mapped.
    for (const auto &n : names)
        if (!unload(n, false).unloaded)
            unload(n, true, true);
    for (CMPIContext *c : attach_contexts)
        delete detail::as_context(c);
}

std::vector<NamedValue> Host::Impl::default_context() const
{
    return {
        {CMPIPrincipal, Value::string(options.principal)},
        {CMPIInvocationFlags, Value::uint_value(CMPI_uint32, options.invocation_flags)},
    };
}

std::shared_ptr<const std::vector<Registration>> Host::Impl::registrations_snapshot() const
{
    return published_regs.load(std::memory_order_acquire);
}

void Host::Impl::publish_registrations()
{
    published_regs.store(std::make_shared<const std::vector<Registration>>(regs),
                         std::memory_order_release);
}

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Host::~Host() = default;

Status Host::load_mof(const std::vector<std::string> &paths)
{
    for (const auto &p : paths) {
        MofError err;
        if (!impl_->repo.load_file(p, &err))
            return Status::error(CMPI_RC_ERR_FAILED, err.message());
    }
    return {};
}

Status Host::load_registrations(const std::vector<std::string> &paths)
{
    for (const auto &p : paths) {
        std::vector<Registration> got;
        Status st = parse_registration_file(p, &got);
        if (!st.ok())
            return st;
        std::lock_guard<std::mutex> lock(impl_->reg_mutex);
        // A provider lives in one process: one group at most, wherever it is registered.
        std::vector<Registration> all = impl_->regs;
        for (const auto &g : got) {
            for (const auto &r : all)
                if (r.provider == g.provider && !r.group.empty() && !g.group.empty() &&
                    r.group != g.group)
                    return Status::error(CMPI_RC_ERR_FAILED,
                                         g.file + ":" + std::to_string(g.line) + ": provider " +
                                             g.provider + " is put into group " + g.group +
                                             ", but " + r.file + ":" + std::to_string(r.line) +
                                             " puts it into group " + r.group);
            all.push_back(g);
        }
        impl_->regs = std::move(all);
        impl_->publish_registrations();
    }
    return {};
}

void Host::add_registration(const Registration &reg)
{
    std::lock_guard<std::mutex> lock(impl_->reg_mutex);
    impl_->regs.push_back(reg);
    impl_->publish_registrations();
}

const std::vector<Registration> &Host::registrations() const
{
    return impl_->regs;
}

ClassRepository &Host::classes()
{
    return impl_->repo;
}
const HostOptions &Host::options() const
{
    return impl_->options;
}

Status Host::load_provider(const std::string &provider)
{
    std::shared_ptr<detail::LoadedProvider> lp;
    return impl_->load(provider, &lp);
}

bool Host::is_loaded(const std::string &provider) const
{
    std::lock_guard<std::mutex> lock(impl_->loaded_mutex);
    return impl_->loaded.count(provider) != 0;
}

UnloadReport Host::unload_provider(const std::string &provider, bool force)
{
    return impl_->unload(provider, force);
}

namespace {
Request request(Op op, const ObjectPath &path, std::vector<NamedValue> ctx)
{
    Request r;
    r.op = op;
    r.path = path;
    r.context = std::move(ctx);
    return r;
}
} // namespace

Result Host::enumerate_instance_names(const ObjectPath &class_path)
{
    return impl_->execute(request(Op::enum_names, class_path, impl_->default_context())).result;
}

Result Host::enumerate_instances(const ObjectPath &class_path, const PropertyList &props)
{
    Request r = request(Op::enum_instances, class_path, impl_->default_context());
    r.props = props;
    return impl_->execute(r).result;
}

Result Host::get_instance(const ObjectPath &path, const PropertyList &props)
{
    Request r = request(Op::get_instance, path, impl_->default_context());
    r.props = props;
    return impl_->execute(r).result;
}

Result Host::create_instance(const ObjectPath &path, const Instance &inst)
{
    Request r = request(Op::create_instance, path, impl_->default_context());
    r.inst = inst;
    return impl_->execute(r).result;
}

Result Host::modify_instance(const ObjectPath &path, const Instance &inst,
                             const PropertyList &props)
{
    Request r = request(Op::modify_instance, path, impl_->default_context());
    r.inst = inst;
    r.props = props;
    return impl_->execute(r).result;
}

Result Host::delete_instance(const ObjectPath &path)
{
    return impl_->execute(request(Op::delete_instance, path, impl_->default_context())).result;
}

Result Host::associators(const ObjectPath &path, const AssocFilter &filter,
                         const PropertyList &props)
{
    Request r = request(Op::associators, path, impl_->default_context());
    r.filter = filter;
    r.props = props;
    return impl_->execute(r).result;
}

Result Host::associator_names(const ObjectPath &path, const AssocFilter &filter)
{
    Request r = request(Op::associator_names, path, impl_->default_context());
    r.filter = filter;
    return impl_->execute(r).result;
}

Result Host::references(const ObjectPath &path, const AssocFilter &filter,
                        const PropertyList &props)
{
    Request r = request(Op::references, path, impl_->default_context());
    r.filter.result_class = filter.result_class;
    r.filter.role = filter.role;
    r.props = props;
    return impl_->execute(r).result;
}

Result Host::reference_names(const ObjectPath &path, const AssocFilter &filter)
{
    Request r = request(Op::reference_names, path, impl_->default_context());
    r.filter.result_class = filter.result_class;
    r.filter.role = filter.role;
    return impl_->execute(r).result;
}

MethodResult Host::invoke_method(const ObjectPath &path, const std::string &method,
                                 const std::vector<NamedValue> &in_args)
{
    Request r = request(Op::invoke_method, path, impl_->default_context());
    r.method = method;
    r.in_args = in_args;
    detail::Outcome out = impl_->execute(r);
    MethodResult m;
    m.status = out.result.status;
    m.return_done = out.result.return_done;
    m.data_count = static_cast<int>(out.result.data.size());
    if (!out.result.data.empty())
        m.return_value = out.result.data.front();
    m.out_args = std::move(out.out_args);
    return m;
}

std::optional<Value> Host::typed_argument(const std::string &class_name, const std::string &method,
                                          const std::string &param, const std::string &text,
                                          std::string *error)
{
    const MethodDecl *m = impl_->repo.find_method(class_name, method);
    if (!m) {
        if (error)
            *error = "class " + class_name + " has no method " + method;
        return std::nullopt;
    }
    const ParameterDecl *p = m->find_parameter(param);
    if (!p) {
        if (error)
            *error = "method " + method + " of " + class_name + " has no parameter " + param;
        return std::nullopt;
    }
    std::string why;
    auto v = value_from_text(text, p->type.type, &why);
    if (!v && error)
        *error = "parameter " + param + ": " + why;
    return v;
}

const CMPIBroker *Host::broker() const
{
    return &impl_->broker;
}

// ---- CallScope

struct Host::CallScope::Impl {
    explicit Impl(Host::Impl &h) : frame(h.default_context()) {}
    detail::CallFrame frame;
};

Host::CallScope::CallScope(Host &host) : impl_(std::make_unique<Impl>(*host.impl_)) {}
Host::CallScope::~CallScope() = default;

const CMPIContext *Host::CallScope::context() const
{
    return impl_->frame.ctx;
}

CMPIObjectPath *Host::CallScope::make_path(const ObjectPath &path)
{
    return detail::new_path(path);
}

CMPIInstance *Host::CallScope::make_instance(const Instance &inst)
{
    return detail::new_instance(inst);
}

CMPIArgs *Host::CallScope::make_args(const std::vector<NamedValue> &args)
{
    return detail::new_args(args);
}

CMPIData Host::CallScope::to_data(const Value &v)
{
    return detail::data_from_value(v);
}

Value Host::CallScope::to_value(const CMPIData &data) const
{
    if (data.state & (CMPI_nullValue | CMPI_notFound))
        return Value::null_of(data.type);
    CMPIrc rc;
    // CMPIData carries a CMPIValue; chars are handed as the pointer itself.
    if (data.type == CMPI_chars)
        return Value::string(data.value.chars ? data.value.chars : "");
    return detail::value_from_cmpi(&data.value, data.type, &rc);
}

ObjectPath Host::CallScope::to_path(const CMPIObjectPath *op) const
{
    detail::PathObj *p = detail::as_path(op);
    return p ? p->path : ObjectPath{};
}

Instance Host::CallScope::to_instance(const CMPIInstance *inst) const
{
    detail::InstanceObj *i = detail::as_instance(inst);
    return i ? i->result() : Instance{};
}

std::vector<NamedValue> Host::CallScope::to_args(const CMPIArgs *args) const
{
    detail::ArgsObj *a = detail::as_args(args);
    return a ? a->args : std::vector<NamedValue>{};
}

} // namespace cimhost
