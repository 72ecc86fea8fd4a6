// CMPIInstance (properties and its object path) and CMPIArgs.
#include "objects.h"

namespace cimhost::detail {

InstanceObj *as_instance(const CMPIInstance *p)
{
    return object_behind<InstanceObj>(p, instance_ft);
}

namespace {

bool listed(const std::vector<std::string> &names, const std::string &name)
{
    for (const auto &n : names)
        if (name_equal(n, name.c_str()))
            return true;
    return false;
}

void erase_named(std::vector<NamedValue> *values, const std::string &name)
{
    for (auto it = values->begin(); it != values->end(); ++it)
        if (name_equal(it->first, name.c_str())) {
            values->erase(it);
            return;
        }
}

const Value *find_named(const std::vector<NamedValue> &values, const char *name)
{
    for (const auto &v : values)
        if (name_equal(v.first, name))
            return &v.second;
    return nullptr;
}

} // namespace

namespace {

CMPIStatus inst_release(CMPIInstance *i)
{
    return release_obj(as_instance(i));
}

CMPIInstance *inst_clone(const CMPIInstance *i, CMPIStatus *rc)
{
    InstanceObj *o = checked(as_instance(i), rc);
    if (!o)
        return nullptr;
    auto *c = as_instance(new_instance(o->inst, true));
    c->filter = o->filter;
    c->has_filter = o->has_filter;
    c->unset = o->unset;
    return &c->cmpi;
}

CMPIData inst_get(const CMPIInstance *i, const char *name, CMPIStatus *rc)
{
    InstanceObj *o = checked(as_instance(i), rc);
    if (!o)
        return not_found_data();
    const Value *v = name ? o->inst.property(name) : nullptr;
    if (!v && name)
        v = find_named(o->unset, name);
    if (!v) {
        set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return not_found_data();
    }
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(*v);
}

CMPIData inst_get_at(const CMPIInstance *i, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
    InstanceObj *o = checked(as_instance(i), rc);
    if (name)
        *name = nullptr;
    if (!o)
        return not_found_data();
    const size_t set = o->inst.properties.size();
    if (index >= set + o->unset.size()) {
        set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return not_found_data();
    }
    const NamedValue &p = index < set ? o->inst.properties[index] : o->unset[index - set];
    if (name)
        *name = new_string(p.first);
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(p.second);
}

CMPICount inst_count(const CMPIInstance *i, CMPIStatus *rc)
{
    InstanceObj *o = checked(as_instance(i), rc);
    return o ? static_cast<CMPICount>(o->inst.properties.size() + o->unset.size()) : 0;
}

CMPIStatus inst_set(const CMPIInstance *i, const char *name, const CMPIValue *value, CMPIType type)
{
    InstanceObj *o = as_instance(i);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (!name || !*name)
        return make_status(CMPI_RC_ERR_INVALID_PARAMETER);
    CMPIrc rc;
    Value v = value_from_cmpi(value, type, &rc);
    if (rc != CMPI_RC_OK)
        return make_status(rc);
    // A filtered instance takes only what the filter lets through, and says nothing of it.
    if (o->has_filter && !listed(o->filter, name))
        return make_status(CMPI_RC_OK);
    o->inst.set_property(name, std::move(v));
    erase_named(&o->unset, name);
    return make_status(CMPI_RC_OK);
}

CMPIObjectPath *inst_path(const CMPIInstance *i, CMPIStatus *rc)
{
    InstanceObj *o = checked(as_instance(i), rc);
    if (!o)
        return nullptr;
    return new_path(o->inst.path);
}

// As a broker does: without a list nothing changes; with one, the properties neither listed
// nor keys go, and later sets of them are ignored. Names compare ignoring case.
CMPIStatus inst_filter(CMPIInstance *i, const char **props, const char **keys)
{
    InstanceObj *o = as_instance(i);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (props == nullptr)
        return make_status(CMPI_RC_OK);
    o->filter.clear();
    o->has_filter = true;
    for (const char **p = props; *p; ++p)
        o->filter.emplace_back(*p);
    for (const char **k = keys; k && *k; ++k)
        o->filter.emplace_back(*k);
    for (auto *values : {&o->inst.properties, &o->unset}) {
        std::vector<NamedValue> kept;
        for (auto &p : *values)
            if (listed(o->filter, p.first))
                kept.push_back(std::move(p));
        *values = std::move(kept);
    }
    return make_status(CMPI_RC_OK);
}

CMPIStatus inst_set_path(CMPIInstance *i, const CMPIObjectPath *op)
{
    InstanceObj *o = as_instance(i);
    PathObj *p = as_path(op);
    if (!o || !p)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    o->inst.path = p->path;
    return make_status(CMPI_RC_OK);
}

CMPIStatus inst_set_origin(const CMPIInstance *i, const char *name, const CMPIValue *value,
                           CMPIType type, const char *)
{
    return inst_set(i, name, value, type);
}

} // namespace

CMPIInstanceFT instance_ft = {200,         inst_release,  inst_clone,     inst_get,
                              inst_get_at, inst_count,    inst_set,       inst_path,
                              inst_filter, inst_set_path, inst_set_origin};

CMPIInstance *new_instance(Instance inst, bool cloned)
{
    auto *o = new InstanceObj{{nullptr, &instance_ft}, std::move(inst), {}, false, cloned, {}};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIInstance *>(place(o, cloned));
}

// ---- CMPIArgs

ArgsObj *as_args(const CMPIArgs *p)
{
    return object_behind<ArgsObj>(p, args_ft);
}

namespace {

CMPIStatus args_release(CMPIArgs *a)
{
    return release_obj(as_args(a));
}

CMPIArgs *args_clone(const CMPIArgs *a, CMPIStatus *rc)
{
    ArgsObj *o = checked(as_args(a), rc);
    if (!o)
        return nullptr;
    return new_args(o->args, true);
}

CMPIStatus args_add(const CMPIArgs *a, const char *name, const CMPIValue *value, CMPIType type)
{
    ArgsObj *o = as_args(a);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (!name || !*name)
        return make_status(CMPI_RC_ERR_INVALID_PARAMETER);
    CMPIrc rc;
    Value v = value_from_cmpi(value, type, &rc);
    if (rc != CMPI_RC_OK)
        return make_status(rc);
    for (auto &arg : o->args)
        if (name_equal(arg.first, name)) {
            arg.second = std::move(v);
            return make_status(CMPI_RC_OK);
        }
    o->args.emplace_back(name, std::move(v));
    return make_status(CMPI_RC_OK);
}

CMPIData args_get(const CMPIArgs *a, const char *name, CMPIStatus *rc)
{
    ArgsObj *o = checked(as_args(a), rc);
    if (!o)
        return not_found_data();
    for (const auto &arg : o->args)
        if (name_equal(arg.first, name)) {
            set_rc(rc, CMPI_RC_OK);
            return data_from_value(arg.second);
        }
    set_rc(rc, CMPI_RC_ERR_NOT_FOUND);
    return not_found_data();
}

CMPIData args_get_at(const CMPIArgs *a, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
    ArgsObj *o = checked(as_args(a), rc);
    if (name)
        *name = nullptr;
    if (!o)
        return not_found_data();
    if (index >= o->args.size()) {
        set_rc(rc, CMPI_RC_ERR_NOT_FOUND);
        return not_found_data();
    }
    if (name)
        *name = new_string(o->args[index].first);
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(o->args[index].second);
}

CMPICount args_count(const CMPIArgs *a, CMPIStatus *rc)
{
    ArgsObj *o = checked(as_args(a), rc);
    return o ? static_cast<CMPICount>(o->args.size()) : 0;
}

} // namespace

CMPIArgsFT args_ft = {200, args_release, args_clone, args_add, args_get, args_get_at, args_count};

CMPIArgs *new_args(std::vector<NamedValue> args, bool cloned)
{
    auto *o = new ArgsObj{{nullptr, &args_ft}, std::move(args), cloned};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIArgs *>(place(o, cloned));
}

} // namespace cimhost::detail
