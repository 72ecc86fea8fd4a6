// Values crossing the CMPI boundary: what a provider hands in (CMPIValue + type) becomes an
// owning C++ Value; a Value handed out becomes CMPIData with objects in the current arena.
#include "objects.h"

#include <cstring>

namespace cimhost::detail {

namespace {

bool is_uint(CMPIType t)
{
    return (t & (CMPI_UINT | CMPI_SINT)) == CMPI_UINT;
}
bool is_sint(CMPIType t)
{
    return (t & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT;
}

// A provider may hand in the address of a bare scalar or object pointer rather than of a
// whole CMPIValue, so read exactly the width of the stated type, without assuming the
// union's size or alignment.
template <typename T>
T read_as(const CMPIValue *v)
{
    T out;
    std::memcpy(&out, v, sizeof out);
    return out;
}

} // namespace

Value value_from_cmpi(const CMPIValue *v, CMPIType type, CMPIrc *rc)
{
    *rc = CMPI_RC_OK;
    CMPIType stored = type;
    if (type == CMPI_chars || type == CMPI_charsptr)
        stored = CMPI_string;
    if (type & CMPI_ARRAY) {
        CMPIType el = static_cast<CMPIType>(type & ~CMPI_ARRAY);
        if (el == CMPI_chars || el == CMPI_charsptr)
            stored = CMPI_stringA;
    }
    if (!v)
        return Value::null_of(stored);

    if (type & CMPI_ARRAY) {
        CMPIArray *arr = read_as<CMPIArray *>(v);
        if (!arr)
            return Value::null_of(stored);
        ArrayObj *a = as_array(arr);
        if (!a) {
            *rc = CMPI_RC_ERR_INVALID_HANDLE;
            return {};
        }
        return a->value;
    }
    switch (type) {
    case CMPI_null: return Value::null_of(CMPI_null);
    case CMPI_chars: return Value::string(reinterpret_cast<const char *>(v));
    case CMPI_charsptr: {
        const char *p = read_as<const char *>(v);
        return p ? Value::string(p) : Value::null_of(CMPI_string);
    }
    case CMPI_string: {
        CMPIString *str = read_as<CMPIString *>(v);
        if (!str)
            return Value::null_of(CMPI_string);
        if (!as_string(str) && (!str->ft || !str->ft->getCharPtr)) {
            *rc = CMPI_RC_ERR_INVALID_HANDLE;
            return {};
        }
        return Value::string(string_text(str));
    }
    case CMPI_ref: {
        CMPIObjectPath *ref = read_as<CMPIObjectPath *>(v);
        if (!ref)
            return Value::null_of(CMPI_ref);
        PathObj *p = as_path(ref);
        if (!p) {
            *rc = CMPI_RC_ERR_INVALID_HANDLE;
            return {};
        }
        return Value::reference(p->path);
    }
    case CMPI_instance: {
        CMPIInstance *inst = read_as<CMPIInstance *>(v);
        if (!inst)
            return Value::null_of(CMPI_instance);
        InstanceObj *i = as_instance(inst);
        if (!i) {
            *rc = CMPI_RC_ERR_INVALID_HANDLE;
            return {};
        }
        return Value::instance(i->result());
    }
    case CMPI_dateTime: {
        CMPIDateTime *dt = read_as<CMPIDateTime *>(v);
        if (!dt)
            return Value::null_of(CMPI_dateTime);
        DateTimeObj *d = as_datetime(dt);
        if (!d) {
            *rc = CMPI_RC_ERR_INVALID_HANDLE;
            return {};
        }
        return Value::datetime(datetime_text(d->usec, d->interval));
    }
    case CMPI_boolean: return Value::boolean_value(read_as<CMPIBoolean>(v) != 0);
    case CMPI_char16: return Value::uint_value(CMPI_char16, read_as<CMPIChar16>(v));
    case CMPI_uint8: return Value::uint_value(type, read_as<CMPIUint8>(v));
    case CMPI_uint16: return Value::uint_value(type, read_as<CMPIUint16>(v));
    case CMPI_uint32: return Value::uint_value(type, read_as<CMPIUint32>(v));
    case CMPI_uint64: return Value::uint_value(type, read_as<CMPIUint64>(v));
    case CMPI_sint8: return Value::sint_value(type, read_as<CMPISint8>(v));
    case CMPI_sint16: return Value::sint_value(type, read_as<CMPISint16>(v));
    case CMPI_sint32: return Value::sint_value(type, read_as<CMPISint32>(v));
    case CMPI_sint64: return Value::sint_value(type, read_as<CMPISint64>(v));
    case CMPI_real32: return Value::real_value(type, read_as<CMPIReal32>(v));
    case CMPI_real64: return Value::real_value(type, read_as<CMPIReal64>(v));
    default: *rc = CMPI_RC_ERR_INVALID_DATA_TYPE; return {};
    }
}

CMPIData data_from_value(const Value &v, CMPIValueState extra_state)
{
    CMPIData d{};
    d.type = v.type;
    d.state = extra_state;
    if (v.null) {
        d.state = static_cast<CMPIValueState>(d.state | CMPI_nullValue);
        return d;
    }
    if (v.is_array()) {
        d.value.array = new_array(v);
        return d;
    }
    switch (v.type) {
    case CMPI_string: d.value.string = new_string(v.text); break;
    case CMPI_ref: d.value.ref = v.ref ? new_path(*v.ref) : nullptr; break;
    case CMPI_instance: d.value.inst = v.inst ? new_instance(*v.inst) : nullptr; break;
    case CMPI_dateTime: {
        std::uint64_t us = 0;
        bool interval = false;
        datetime_parse(v.text, &us, &interval);
        d.value.dateTime = new_datetime(us, interval);
        break;
    }
    case CMPI_boolean: d.value.boolean = v.boolean ? 1 : 0; break;
    case CMPI_char16: d.value.char16 = static_cast<CMPIChar16>(v.u); break;
    case CMPI_uint8: d.value.uint8 = static_cast<CMPIUint8>(v.u); break;
    case CMPI_uint16: d.value.uint16 = static_cast<CMPIUint16>(v.u); break;
    case CMPI_uint32: d.value.uint32 = static_cast<CMPIUint32>(v.u); break;
    case CMPI_uint64: d.value.uint64 = v.u; break;
    case CMPI_sint8: d.value.sint8 = static_cast<CMPISint8>(v.s); break;
    case CMPI_sint16: d.value.sint16 = static_cast<CMPISint16>(v.s); break;
    case CMPI_sint32: d.value.sint32 = static_cast<CMPISint32>(v.s); break;
    case CMPI_sint64: d.value.sint64 = v.s; break;
    case CMPI_real32: d.value.real32 = static_cast<CMPIReal32>(v.r); break;
    case CMPI_real64: d.value.real64 = v.r; break;
    default:
        if (is_uint(v.type))
            d.value.uint64 = v.u;
        else if (is_sint(v.type))
            d.value.sint64 = v.s;
        break;
    }
    return d;
}

} // namespace cimhost::detail
