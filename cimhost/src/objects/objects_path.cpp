// CMPIObjectPath: namespace, class, host and keys.
#include "objects.h"

namespace cimhost::detail {

PathObj *as_path(const CMPIObjectPath *p)
{
    return object_behind<PathObj>(p, path_ft);
}

namespace {

CMPIStatus op_release(CMPIObjectPath *op)
{
    return release_obj(as_path(op));
}

CMPIObjectPath *op_clone(const CMPIObjectPath *op, CMPIStatus *rc)
{
    PathObj *o = checked(as_path(op), rc);
    if (!o)
        return nullptr;
    return new_path(o->path, true);
}

CMPIStatus set_text(CMPIObjectPath *op, const char *text, std::string ObjectPath::*field)
{
    PathObj *o = as_path(op);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    o->path.*field = text ? text : "";
    return make_status(CMPI_RC_OK);
}

CMPIString *get_text(const CMPIObjectPath *op, CMPIStatus *rc, std::string ObjectPath::*field)
{
    PathObj *o = checked(as_path(op), rc);
    if (!o)
        return nullptr;
    return new_string(o->path.*field);
}

CMPIStatus op_set_ns(CMPIObjectPath *op, const char *ns)
{
    return set_text(op, ns, &ObjectPath::name_space);
}
CMPIString *op_get_ns(const CMPIObjectPath *op, CMPIStatus *rc)
{
    return get_text(op, rc, &ObjectPath::name_space);
}
CMPIStatus op_set_host(CMPIObjectPath *op, const char *h)
{
    return set_text(op, h, &ObjectPath::host);
}
CMPIString *op_get_host(const CMPIObjectPath *op, CMPIStatus *rc)
{
    return get_text(op, rc, &ObjectPath::host);
}
CMPIStatus op_set_class(CMPIObjectPath *op, const char *c)
{
    return set_text(op, c, &ObjectPath::class_name);
}
CMPIString *op_get_class(const CMPIObjectPath *op, CMPIStatus *rc)
{
    return get_text(op, rc, &ObjectPath::class_name);
}

CMPIStatus op_add_key(CMPIObjectPath *op, const char *name, const CMPIValue *value, CMPIType type)
{
    PathObj *o = as_path(op);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (!name || !*name)
        return make_status(CMPI_RC_ERR_INVALID_PARAMETER);
    CMPIrc rc;
    Value v = value_from_cmpi(value, type, &rc);
    if (rc != CMPI_RC_OK)
        return make_status(rc);
    o->path.set_key(name, std::move(v));
    return make_status(CMPI_RC_OK);
}

CMPIData op_get_key(const CMPIObjectPath *op, const char *name, CMPIStatus *rc)
{
    PathObj *o = checked(as_path(op), rc);
    if (!o)
        return not_found_data();
    const Value *v = name ? o->path.key(name) : nullptr;
    if (!v) {
        set_rc(rc, CMPI_RC_ERR_NOT_FOUND);
        return not_found_data();
    }
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(*v, CMPI_keyValue);
}

CMPIData op_get_key_at(const CMPIObjectPath *op, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
    PathObj *o = checked(as_path(op), rc);
    if (name)
        *name = nullptr;
    if (!o)
        return not_found_data();
    if (index >= o->path.keys.size()) {
        set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return not_found_data();
    }
    const NamedValue &k = o->path.keys[index];
    if (name)
        *name = new_string(k.first);
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(k.second, CMPI_keyValue);
}

CMPICount op_key_count(const CMPIObjectPath *op, CMPIStatus *rc)
{
    PathObj *o = checked(as_path(op), rc);
    return o ? static_cast<CMPICount>(o->path.keys.size()) : 0;
}

CMPIStatus op_ns_from(CMPIObjectPath *op, const CMPIObjectPath *src)
{
    PathObj *o = as_path(op);
    PathObj *s = as_path(src);
    if (!o || !s)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    o->path.name_space = s->path.name_space;
    return make_status(CMPI_RC_OK);
}

CMPIStatus op_host_ns_from(CMPIObjectPath *op, const CMPIObjectPath *src)
{
    PathObj *o = as_path(op);
    PathObj *s = as_path(src);
    if (!o || !s)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    o->path.name_space = s->path.name_space;
    o->path.host = s->path.host;
    return make_status(CMPI_RC_OK);
}

// Qualifier reads are not offered: providers of this system do not use them.
CMPIData op_class_qual(const CMPIObjectPath *, const char *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return not_found_data();
}
CMPIData op_prop_qual(const CMPIObjectPath *, const char *, const char *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return not_found_data();
}
CMPIData op_method_qual(const CMPIObjectPath *, const char *, const char *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return not_found_data();
}
CMPIData op_param_qual(const CMPIObjectPath *, const char *, const char *, const char *,
                       CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return not_found_data();
}

CMPIString *op_to_string(const CMPIObjectPath *op, CMPIStatus *rc)
{
    PathObj *o = checked(as_path(op), rc);
    if (!o)
        return nullptr;
    return new_string(o->path.to_string());
}

} // namespace

// Designated: several slots share a signature, so a slip in order would go unnoticed.
CMPIObjectPathFT path_ft = {
    .ftVersion = 200,
    .release = op_release,
    .clone = op_clone,
    .setNameSpace = op_set_ns,
    .getNameSpace = op_get_ns,
    .setHostname = op_set_host,
    .getHostname = op_get_host,
    .setClassName = op_set_class,
    .getClassName = op_get_class,
    .addKey = op_add_key,
    .getKey = op_get_key,
    .getKeyAt = op_get_key_at,
    .getKeyCount = op_key_count,
    .setNameSpaceFromObjectPath = op_ns_from,
    .setHostAndNameSpaceFromObjectPath = op_host_ns_from,
    .getClassQualifier = op_class_qual,
    .getPropertyQualifier = op_prop_qual,
    .getMethodQualifier = op_method_qual,
    .getParameterQualifier = op_param_qual,
    .toString = op_to_string,
};

CMPIObjectPath *new_path(ObjectPath path, bool cloned)
{
    auto *o = new PathObj{{nullptr, &path_ft}, std::move(path), cloned};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIObjectPath *>(place(o, cloned));
}

} // namespace cimhost::detail
