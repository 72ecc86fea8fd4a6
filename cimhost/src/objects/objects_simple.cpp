// CMPIString, CMPIArray, CMPIDateTime and CMPIEnumeration.
#include "objects.h"

namespace cimhost::detail {

// ---- CMPIString: hdl is the NUL-terminated text, as brokers keep it.

StringObj *as_string(const CMPIString *p)
{
    return object_behind<StringObj>(p, string_ft);
}

namespace {

CMPIStatus string_release(CMPIString *s)
{
    return release_obj(as_string(s));
}

CMPIString *string_clone(const CMPIString *s, CMPIStatus *rc)
{
    StringObj *o = checked(as_string(s), rc);
    if (!o)
        return nullptr;
    return new_string(o->text, true);
}

const char *string_chars(const CMPIString *s, CMPIStatus *rc)
{
    StringObj *o = checked(as_string(s), rc);
    if (!o)
        return nullptr;
    return o->text.c_str();
}

} // namespace

CMPIStringFT string_ft = {200, string_release, string_clone, string_chars};

CMPIString *new_string(const std::string &text, bool cloned)
{
    auto *o = new StringObj{{nullptr, &string_ft}, text, cloned};
    o->cmpi.hdl = const_cast<char *>(o->text.c_str());
    return reinterpret_cast<CMPIString *>(place(o, cloned));
}

// ---- CMPIArray

ArrayObj *as_array(const CMPIArray *p)
{
    return object_behind<ArrayObj>(p, array_ft);
}

namespace {

CMPIStatus array_release(CMPIArray *a)
{
    return release_obj(as_array(a));
}

CMPIArray *array_clone(const CMPIArray *a, CMPIStatus *rc)
{
    ArrayObj *o = checked(as_array(a), rc);
    if (!o)
        return nullptr;
    return new_array(o->value, true);
}

CMPICount array_size(const CMPIArray *a, CMPIStatus *rc)
{
    ArrayObj *o = checked(as_array(a), rc);
    if (!o)
        return 0;
    return static_cast<CMPICount>(o->value.elements.size());
}

CMPIType array_type(const CMPIArray *a, CMPIStatus *rc)
{
    ArrayObj *o = checked(as_array(a), rc);
    if (!o)
        return CMPI_null;
    return o->value.element_type();
}

CMPIData array_get(const CMPIArray *a, CMPICount index, CMPIStatus *rc)
{
    ArrayObj *o = checked(as_array(a), rc);
    if (!o)
        return not_found_data();
    if (index >= o->value.elements.size()) {
        set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return not_found_data();
    }
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(o->value.elements[index]);
}

CMPIStatus array_set(CMPIArray *a, CMPICount index, const CMPIValue *value, CMPIType type)
{
    ArrayObj *o = as_array(a);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (index >= o->value.elements.size())
        return make_status(CMPI_RC_ERR_NO_SUCH_PROPERTY);
    CMPIType el = o->value.element_type();
    // A stray array bit is ignored, and a string array takes character strings too, as
    // brokers convert them.
    type = static_cast<CMPIType>(type & ~CMPI_ARRAY);
    if (type != el && !(type == CMPI_chars && el == CMPI_string))
        return make_status(CMPI_RC_ERR_TYPE_MISMATCH);
    CMPIrc rc;
    Value v = value_from_cmpi(value, type, &rc);
    if (rc != CMPI_RC_OK)
        return make_status(rc);
    o->value.elements[index] = std::move(v);
    return make_status(CMPI_RC_OK);
}

} // namespace

CMPIArrayFT array_ft = {200,        array_release, array_clone, array_size,
                        array_type, array_get,     array_set};

CMPIArray *new_array(Value array_value, bool cloned)
{
    CMPIType el = array_value.element_type();
    if (el == CMPI_chars)
        el = CMPI_string;
    array_value.type = static_cast<CMPIType>(el | CMPI_ARRAY);
    array_value.null = false;
    auto *o = new ArrayObj{{nullptr, &array_ft}, std::move(array_value), cloned};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIArray *>(place(o, cloned));
}

// ---- CMPIDateTime

DateTimeObj *as_datetime(const CMPIDateTime *p)
{
    return object_behind<DateTimeObj>(p, datetime_ft);
}

namespace {

CMPIStatus dt_release(CMPIDateTime *d)
{
    return release_obj(as_datetime(d));
}

CMPIDateTime *dt_clone(const CMPIDateTime *d, CMPIStatus *rc)
{
    DateTimeObj *o = checked(as_datetime(d), rc);
    if (!o)
        return nullptr;
    return new_datetime(o->usec, o->interval, true);
}

CMPIUint64 dt_binary(const CMPIDateTime *d, CMPIStatus *rc)
{
    DateTimeObj *o = checked(as_datetime(d), rc);
    return o ? o->usec : 0;
}

CMPIString *dt_string(const CMPIDateTime *d, CMPIStatus *rc)
{
    DateTimeObj *o = checked(as_datetime(d), rc);
    if (!o)
        return nullptr;
    return new_string(datetime_text(o->usec, o->interval));
}

CMPIBoolean dt_is_interval(const CMPIDateTime *d, CMPIStatus *rc)
{
    DateTimeObj *o = checked(as_datetime(d), rc);
    return o && o->interval ? 1 : 0;
}

} // namespace

CMPIDateTimeFT datetime_ft = {200, dt_release, dt_clone, dt_binary, dt_string, dt_is_interval};

CMPIDateTime *new_datetime(std::uint64_t usec, bool interval, bool cloned)
{
    auto *o = new DateTimeObj{{nullptr, &datetime_ft}, usec, interval, cloned};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIDateTime *>(place(o, cloned));
}

// ---- CMPIEnumeration

EnumObj *as_enum(const CMPIEnumeration *p)
{
    return object_behind<EnumObj>(p, enum_ft);
}

namespace {

CMPIStatus enum_release(CMPIEnumeration *e)
{
    return release_obj(as_enum(e));
}

CMPIEnumeration *enum_clone(const CMPIEnumeration *e, CMPIStatus *rc)
{
    EnumObj *o = checked(as_enum(e), rc);
    if (!o)
        return nullptr;
    auto *c = as_enum(new_enumeration(o->items, true));
    c->next = o->next;
    return &c->cmpi;
}

CMPIData enum_next(const CMPIEnumeration *e, CMPIStatus *rc)
{
    EnumObj *o = checked(as_enum(e), rc);
    if (!o)
        return not_found_data();
    if (o->next >= o->items.size()) {
        set_rc(rc, CMPI_RC_ERR_NOT_FOUND);
        return not_found_data();
    }
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(o->items[o->next++]);
}

CMPIBoolean enum_has_next(const CMPIEnumeration *e, CMPIStatus *rc)
{
    EnumObj *o = checked(as_enum(e), rc);
    return o && o->next < o->items.size() ? 1 : 0;
}

CMPIArray *enum_to_array(const CMPIEnumeration *e, CMPIStatus *rc)
{
    EnumObj *o = checked(as_enum(e), rc);
    if (!o)
        return nullptr;
    CMPIType el = o->items.empty() ? CMPI_instance : o->items.front().type;
    return new_array(Value::array(el, o->items));
}

} // namespace

CMPIEnumerationFT enum_ft = {200,       enum_release,  enum_clone,
                             enum_next, enum_has_next, enum_to_array};

CMPIEnumeration *new_enumeration(std::vector<Value> items, bool cloned)
{
    auto *o = new EnumObj{{nullptr, &enum_ft}, std::move(items), 0, cloned};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIEnumeration *>(place(o, cloned));
}

} // namespace cimhost::detail
