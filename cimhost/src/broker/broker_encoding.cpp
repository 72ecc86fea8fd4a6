// CMPIBrokerEncFT: object factories, class tests, type names and the message services.
#include "broker_tables.h"

#include <strings.h>

#include <chrono>
#include <cstring>

namespace cimhost::detail {

namespace {

CMPIInstance *e_new_instance(const CMPIBroker *mb, const CMPIObjectPath *op, CMPIStatus *rc)
{
    PathObj *p = as_path(op);
    if (!host_of(mb) || !p) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    // As a broker makes it: every property of the class, NULL until the provider sets it.
    Instance inst;
    inst.path = p->path;
    std::vector<NamedValue> unset;
    const auto decls = host_of(mb)->repo.properties(p->path.class_name);
    // Room for every property on both sides: each one set moves across without a regrowth.
    unset.reserve(decls.size());
    inst.properties.reserve(decls.size());
    for (const PropertyDecl *decl : decls)
        unset.emplace_back(decl->name, Value::null_of(decl->type.type));
    CMPIInstance *made = new_instance(std::move(inst));
    as_instance(made)->unset = std::move(unset);
    return made;
}

CMPIObjectPath *e_new_path(const CMPIBroker *mb, const char *ns, const char *cn, CMPIStatus *rc)
{
    if (!checked(host_of(mb), rc))
        return nullptr;
    return new_path(ObjectPath(ns ? ns : "", cn ? cn : ""));
}

CMPIArgs *e_new_args(const CMPIBroker *mb, CMPIStatus *rc)
{
    if (!checked(host_of(mb), rc))
        return nullptr;
    return new_args({});
}

CMPIString *e_new_string(const CMPIBroker *mb, const char *data, CMPIStatus *rc)
{
    if (!checked(host_of(mb), rc))
        return nullptr;
    return new_string(data ? data : "");
}

CMPIArray *e_new_array(const CMPIBroker *mb, CMPICount size, CMPIType type, CMPIStatus *rc)
{
    if (!checked(host_of(mb), rc))
        return nullptr;
    // The element type is asked for; a stray array bit is ignored and character strings
    // become strings, as brokers do.
    CMPIType el = static_cast<CMPIType>(type & ~CMPI_ARRAY);
    if (el == CMPI_chars || el == CMPI_charsptr)
        el = CMPI_string;
    std::vector<Value> elements(size, Value::null_of(el));
    set_rc(rc, CMPI_RC_OK);
    return new_array(Value::array(el, std::move(elements)));
}

std::uint64_t now_usec()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

CMPIDateTime *e_new_datetime(const CMPIBroker *mb, CMPIStatus *rc)
{
    if (!checked(host_of(mb), rc))
        return nullptr;
    return new_datetime(now_usec(), false);
}

CMPIDateTime *e_new_datetime_bin(const CMPIBroker *mb, CMPIUint64 bin, CMPIBoolean interval,
                                 CMPIStatus *rc)
{
    if (!checked(host_of(mb), rc))
        return nullptr;
    return new_datetime(bin, interval != 0);
}

CMPIDateTime *e_new_datetime_chars(const CMPIBroker *mb, const char *text, CMPIStatus *rc)
{
    std::uint64_t us = 0;
    bool interval = false;
    if (!checked(host_of(mb), rc))
        return nullptr;
    if (!text || !datetime_parse(text, &us, &interval)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_datetime(us, interval);
}

CMPISelectExp *e_new_select(const CMPIBroker *, const char *, const char *, CMPIArray **,
                            CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIBoolean e_class_path_is_a(const CMPIBroker *mb, const CMPIObjectPath *op, const char *cls,
                              CMPIStatus *rc)
{
    Host::Impl *host = host_of(mb);
    PathObj *p = as_path(op);
    if (!host || !p) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return 0;
    }
    if (!cls) {
        set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return 0;
    }
    set_rc(rc, CMPI_RC_OK);
    if (strcasecmp(p->path.class_name.c_str(), cls) == 0)
        return 1;
    return host->repo.is_a(p->path.class_name, cls) ? 1 : 0;
}

// Kind of an encapsulated object, by its function table.
const char *type_of(const void *object)
{
    if (!object)
        return nullptr;
    const void *ft = static_cast<const CMPIString *>(object)->ft;
    if (ft == &instance_ft)
        return "CMPIInstance";
    if (ft == &path_ft)
        return "CMPIObjectPath";
    if (ft == &string_ft)
        return "CMPIString";
    if (ft == &array_ft)
        return "CMPIArray";
    if (ft == &args_ft)
        return "CMPIArgs";
    if (ft == &enum_ft)
        return "CMPIEnumeration";
    if (ft == &datetime_ft)
        return "CMPIDateTime";
    if (ft == &context_ft)
        return "CMPIContext";
    if (ft == &result_ft)
        return "CMPIResult";
    return nullptr;
}

CMPIString *e_to_string(const CMPIBroker *mb, const void *object, CMPIStatus *rc)
{
    const char *kind = checked(host_of(mb) ? type_of(object) : nullptr, rc);
    if (!kind)
        return nullptr;
    std::string text;
    if (auto *s = as_string(static_cast<const CMPIString *>(object)))
        text = s->text;
    else if (auto *p = as_path(static_cast<const CMPIObjectPath *>(object)))
        text = p->path.to_string();
    else if (auto *i = as_instance(static_cast<const CMPIInstance *>(object))) {
        text = "instance of " + i->inst.path.class_name + " {";
        for (const auto &prop : i->inst.properties)
            text += " " + prop.first + " = " + prop.second.to_text() + ";";
        text += " }";
    } else if (auto *d = as_datetime(static_cast<const CMPIDateTime *>(object)))
        text = datetime_text(d->usec, d->interval);
    else if (auto *a = as_array(static_cast<const CMPIArray *>(object)))
        text = a->value.to_text();
    else {
        set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_string(text);
}

CMPIBoolean e_is_of_type(const CMPIBroker *mb, const void *object, const char *type, CMPIStatus *rc)
{
    const char *kind = checked(host_of(mb) ? type_of(object) : nullptr, rc);
    if (!kind)
        return 0;
    return type && strcmp(kind, type) == 0 ? 1 : 0;
}

CMPIString *e_get_type(const CMPIBroker *mb, const void *object, CMPIStatus *rc)
{
    const char *kind = checked(host_of(mb) ? type_of(object) : nullptr, rc);
    if (!kind)
        return nullptr;
    return new_string(kind);
}

// No message catalogues: the default message is given back, marked not supported.
CMPIString *e_get_message(const CMPIBroker *mb, const char *, const char *def_msg, CMPIStatus *rc,
                          CMPICount, ...)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return host_of(mb) ? new_string(def_msg ? def_msg : "") : nullptr;
}

CMPIStatus e_log(const CMPIBroker *, int, const char *, const char *, const CMPIString *)
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus e_trace(const CMPIBroker *, int, const char *, const char *, const CMPIString *)
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIError *e_new_error(const CMPIBroker *, const char *, const char *, const char *,
                       const CMPIErrorSeverity, const CMPIErrorProbableCause, const CMPIrc,
                       CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIStatus e_open_msg(const CMPIBroker *, const char *, CMPIMsgFileHandle *h)
{
    if (h)
        *h = nullptr;
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus e_close_msg(const CMPIBroker *, const CMPIMsgFileHandle)
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIString *e_get_message2(const CMPIBroker *mb, const char *, const CMPIMsgFileHandle,
                           const char *def_msg, CMPIStatus *rc, CMPICount, ...)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return host_of(mb) ? new_string(def_msg ? def_msg : "") : nullptr;
}

} // namespace

CMPIBrokerEncFT broker_enc_ft = {
    200,
    e_new_instance,
    e_new_path,
    e_new_args,
    e_new_string,
    e_new_array,
    e_new_datetime,
    e_new_datetime_bin,
    e_new_datetime_chars,
    e_new_select,
    e_class_path_is_a,
    e_to_string,
    e_is_of_type,
    e_get_type,
    e_get_message,
    e_log,
    e_trace,
    e_new_error,
    e_open_msg,
    e_close_msg,
    e_get_message2,
};

// Designated: mutex and condition slots share signatures.

} // namespace cimhost::detail
