// C++ value model: constructors, comparison, text forms and typing of argument texts.
#include <cimhost/class_repo.h>
#include <cimhost/host.h>
#include <cimhost/value.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <strings.h>

namespace cimhost {

namespace {

bool iequal(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool is_uint_type(CMPIType t)
{
    return (t & (CMPI_UINT | CMPI_SINT)) == CMPI_UINT || t == CMPI_char16;
}
bool is_sint_type(CMPIType t)
{
    return (t & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT;
}
bool is_real_type(CMPIType t)
{
    return t == CMPI_real32 || t == CMPI_real64;
}

std::string quote(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string key_text(const Value &v)
{
    if (v.null)
        return "\"\"";
    if (v.type == CMPI_string || v.type == CMPI_dateTime || v.type == CMPI_ref ||
        v.type == CMPI_char16)
        return quote(v.to_text());
    return v.to_text();
}

} // namespace

Value Value::null_of(CMPIType type)
{
    Value v;
    v.type = type;
    v.null = true;
    return v;
}

Value Value::string(std::string text)
{
    Value v;
    v.type = CMPI_string;
    v.null = false;
    v.text = std::move(text);
    return v;
}

Value Value::boolean_value(bool b)
{
    Value v;
    v.type = CMPI_boolean;
    v.null = false;
    v.boolean = b;
    return v;
}

Value Value::uint_value(CMPIType type, std::uint64_t x)
{
    Value v;
    v.type = type;
    v.null = false;
    v.u = x;
    return v;
}

Value Value::sint_value(CMPIType type, std::int64_t x)
{
    Value v;
    v.type = type;
    v.null = false;
    v.s = x;
    return v;
}

Value Value::real_value(CMPIType type, double x)
{
    Value v;
    v.type = type;
    v.null = false;
    v.r = x;
    return v;
}

Value Value::datetime(std::string cim_text)
{
    Value v;
    v.type = CMPI_dateTime;
    v.null = false;
    v.text = std::move(cim_text);
    return v;
}

Value Value::reference(const ObjectPath &path)
{
    Value v;
    v.type = CMPI_ref;
    v.null = false;
    v.ref = std::make_shared<ObjectPath>(path);
    return v;
}

Value Value::instance(const Instance &inst)
{
    Value v;
    v.type = CMPI_instance;
    v.null = false;
    v.inst = std::make_shared<Instance>(inst);
    return v;
}

Value Value::array(CMPIType element_type, std::vector<Value> elements)
{
    Value v;
    v.type = static_cast<CMPIType>(element_type | CMPI_ARRAY);
    v.null = false;
    v.elements = std::move(elements);
    return v;
}

Value Value::string_array(const std::vector<std::string> &texts)
{
    std::vector<Value> el;
    for (const auto &t : texts)
        el.push_back(string(t));
    return array(CMPI_string, std::move(el));
}

std::string Value::to_text() const
{
    if (null)
        return "";
    if (is_array()) {
        std::string out;
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i)
                out += ",";
            out += elements[i].to_text();
        }
        return out;
    }
    char buf[64];
    if (type == CMPI_boolean)
        return boolean ? "TRUE" : "FALSE";
    if (type == CMPI_char16) {
        return std::string(1, static_cast<char>(u));
    }
    if (is_uint_type(type)) {
        snprintf(buf, sizeof buf, "%" PRIu64, u);
        return buf;
    }
    if (is_sint_type(type)) {
        snprintf(buf, sizeof buf, "%" PRId64, s);
        return buf;
    }
    if (is_real_type(type)) {
        snprintf(buf, sizeof buf, "%.17g", r);
        return buf;
    }
    if (type == CMPI_ref)
        return ref ? ref->to_string() : "";
    if (type == CMPI_instance)
        return inst ? inst->path.to_string() : "";
    return text;
}

std::string plain_text(const Value &v, CMPIType type)
{
    char buf[64];
    switch (type) {
    case CMPI_boolean: return v.boolean ? "TRUE" : "FALSE";
    case CMPI_char16: {
        const std::uint64_t cp = v.u;
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | ((cp >> 12) & 0x0F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }
    case CMPI_uint8:
    case CMPI_uint16:
    case CMPI_uint32:
    case CMPI_uint64: return std::to_string(v.u);
    case CMPI_sint8:
    case CMPI_sint16:
    case CMPI_sint32:
    case CMPI_sint64: return std::to_string(v.s);
    case CMPI_real32: {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.r));
        return std::string(buf, r.ptr);
    }
    case CMPI_real64: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.r);
        return std::string(buf, r.ptr);
    }
    case CMPI_instance: return v.inst ? v.inst->path.to_string() : "";
    default: return v.text;
    }
}

bool Value::operator==(const Value &o) const
{
    if (type != o.type || null != o.null)
        return false;
    if (null)
        return true;
    if (is_array())
        return elements == o.elements;
    if (type == CMPI_boolean)
        return boolean == o.boolean;
    if (is_uint_type(type))
        return u == o.u;
    if (is_sint_type(type))
        return s == o.s;
    if (is_real_type(type))
        return r == o.r;
    if (type == CMPI_ref)
        return ref && o.ref && *ref == *o.ref;
    if (type == CMPI_instance)
        return inst && o.inst && inst->path == o.inst->path &&
               inst->properties == o.inst->properties;
    return text == o.text;
}

const Value *ObjectPath::key(const std::string &name) const
{
    for (const auto &k : keys)
        if (iequal(k.first, name))
            return &k.second;
    return nullptr;
}

void ObjectPath::set_key(const std::string &name, Value v)
{
    for (auto &k : keys)
        if (iequal(k.first, name)) {
            k.second = std::move(v);
            return;
        }
    keys.emplace_back(name, std::move(v));
}

std::string ObjectPath::to_string() const
{
    std::string out;
    if (!name_space.empty())
        out = name_space + ":";
    out += class_name;
    for (size_t i = 0; i < keys.size(); ++i) {
        out += i ? "," : ".";
        out += keys[i].first + "=" + key_text(keys[i].second);
    }
    return out;
}

bool ObjectPath::operator==(const ObjectPath &o) const
{
    if (!iequal(class_name, o.class_name) || name_space != o.name_space)
        return false;
    if (keys.size() != o.keys.size())
        return false;
    for (const auto &k : keys) {
        const Value *other = o.key(k.first);
        if (!other || !(*other == k.second))
            return false;
    }
    return true;
}

const Value *Instance::property(const std::string &name) const
{
    for (const auto &p : properties)
        if (iequal(p.first, name))
            return &p.second;
    return nullptr;
}

void Instance::set_property(const std::string &name, Value v)
{
    for (auto &p : properties)
        if (iequal(p.first, name)) {
            p.second = std::move(v);
            return;
        }
    properties.emplace_back(name, std::move(v));
}

std::string type_name(CMPIType type)
{
    return cim_type_name(type);
}

namespace {

std::optional<Value> scalar_from_text(const std::string &text, CMPIType type, std::string *error)
{
    if (type == CMPI_ref) {
        auto p = object_path_from_text(text, error);
        if (!p)
            return std::nullopt;
        return Value::reference(*p);
    }
    TypedScalar ts;
    std::string why;
    if (!type_scalar_text(type, text, &ts, &why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    if (type == CMPI_boolean)
        return Value::boolean_value(ts.b);
    if (type == CMPI_char16) {
        return Value::uint_value(CMPI_char16,
                                 ts.text.empty() ? 0 : static_cast<unsigned char>(ts.text[0]));
    }
    if (is_uint_type(type))
        return Value::uint_value(type, ts.u);
    if (is_sint_type(type))
        return Value::sint_value(type, ts.s);
    if (is_real_type(type))
        return Value::real_value(type, ts.r);
    if (type == CMPI_dateTime)
        return Value::datetime(ts.text);
    if (type == CMPI_string || type == CMPI_chars)
        return Value::string(ts.text);
    if (error)
        *error = "cannot make a value of type " + type_name(type) + " from text";
    return std::nullopt;
}

} // namespace

std::optional<Value> value_from_text(const std::string &text, CMPIType type, std::string *error)
{
    if (!(type & CMPI_ARRAY))
        return scalar_from_text(text, type, error);
    CMPIType el = static_cast<CMPIType>(type & ~CMPI_ARRAY);
    std::vector<Value> elements;
    if (!text.empty()) {
        size_t start = 0;
        while (true) {
            size_t comma = text.find(',', start);
            std::string part =
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            auto v = scalar_from_text(part, el, error);
            if (!v)
                return std::nullopt;
            elements.push_back(std::move(*v));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return Value::array(el, std::move(elements));
}

std::optional<ObjectPath> object_path_from_text(const std::string &text, std::string *error)
{
    auto fail = [&](const std::string &why) -> std::optional<ObjectPath> {
        if (error)
            *error = "malformed object path '" + text + "': " + why;
        return std::nullopt;
    };
    ObjectPath p;
    size_t dot = text.find('.');
    size_t colon = text.find(':');
    size_t pos = 0;
    if (colon != std::string::npos && (dot == std::string::npos || colon < dot)) {
        p.name_space = text.substr(0, colon);
        pos = colon + 1;
    }
    size_t cls_end = text.find('.', pos);
    p.class_name =
        text.substr(pos, cls_end == std::string::npos ? std::string::npos : cls_end - pos);
    if (p.class_name.empty())
        return fail("no class name");
    for (unsigned char c : p.class_name)
        if (!(std::isalnum(c) || c == '_'))
            return fail("invalid class name");
    if (cls_end == std::string::npos)
        return p;
    pos = cls_end + 1;
    while (pos <= text.size()) {
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos)
            return fail("key without '='");
        std::string name = text.substr(pos, eq - pos);
        if (name.empty())
            return fail("empty key name");
        pos = eq + 1;
        Value v;
        if (pos < text.size() && text[pos] == '"') {
            std::string s;
            ++pos;
            bool closed = false;
            while (pos < text.size()) {
                char c = text[pos++];
                if (c == '\\' && pos < text.size()) {
                    s += text[pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    s += c;
                }
            }
            if (!closed)
                return fail("unterminated string");
            v = Value::string(s);
        } else {
            size_t end = text.find(',', pos);
            std::string tok =
                text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? text.size() : end;
            if (iequal(tok, "true") || iequal(tok, "false")) {
                v = Value::boolean_value(iequal(tok, "true"));
            } else {
                TypedScalar ts;
                std::string why;
                if (!type_scalar_text(CMPI_sint64, tok, &ts, &why))
                    return fail("value of key '" + name + "': " + why);
                v = Value::sint_value(CMPI_sint64, ts.s);
            }
        }
        // Two values for one key name no path can hold: which would be meant?
        if (p.key(name))
            return fail("key '" + name + "' given twice");
        p.keys.emplace_back(name, std::move(v));
        if (pos >= text.size())
            break;
        if (text[pos] != ',')
            return fail("expected ',' after a key value");
        ++pos;
    }
    return p;
}

const char *rc_name(CMPIrc rc)
{
    switch (rc) {
    case CMPI_RC_OK: return "CMPI_RC_OK";
    case CMPI_RC_ERR_FAILED: return "CMPI_RC_ERR_FAILED";
    case CMPI_RC_ERR_ACCESS_DENIED: return "CMPI_RC_ERR_ACCESS_DENIED";
    case CMPI_RC_ERR_INVALID_NAMESPACE: return "CMPI_RC_ERR_INVALID_NAMESPACE";
    case CMPI_RC_ERR_INVALID_PARAMETER: return "CMPI_RC_ERR_INVALID_PARAMETER";
    case CMPI_RC_ERR_INVALID_CLASS: return "CMPI_RC_ERR_INVALID_CLASS";
    case CMPI_RC_ERR_NOT_FOUND: return "CMPI_RC_ERR_NOT_FOUND";
    case CMPI_RC_ERR_NOT_SUPPORTED: return "CMPI_RC_ERR_NOT_SUPPORTED";
    case CMPI_RC_ERR_CLASS_HAS_CHILDREN: return "CMPI_RC_ERR_CLASS_HAS_CHILDREN";
    case CMPI_RC_ERR_CLASS_HAS_INSTANCES: return "CMPI_RC_ERR_CLASS_HAS_INSTANCES";
    case CMPI_RC_ERR_INVALID_SUPERCLASS: return "CMPI_RC_ERR_INVALID_SUPERCLASS";
    case CMPI_RC_ERR_ALREADY_EXISTS: return "CMPI_RC_ERR_ALREADY_EXISTS";
    case CMPI_RC_ERR_NO_SUCH_PROPERTY: return "CMPI_RC_ERR_NO_SUCH_PROPERTY";
    case CMPI_RC_ERR_TYPE_MISMATCH: return "CMPI_RC_ERR_TYPE_MISMATCH";
    case CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED:
        return "CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED";
    case CMPI_RC_ERR_INVALID_QUERY: return "CMPI_RC_ERR_INVALID_QUERY";
    case CMPI_RC_ERR_METHOD_NOT_AVAILABLE: return "CMPI_RC_ERR_METHOD_NOT_AVAILABLE";
    case CMPI_RC_ERR_METHOD_NOT_FOUND: return "CMPI_RC_ERR_METHOD_NOT_FOUND";
    case CMPI_RC_DO_NOT_UNLOAD: return "CMPI_RC_DO_NOT_UNLOAD";
    case CMPI_RC_NEVER_UNLOAD: return "CMPI_RC_NEVER_UNLOAD";
    case CMPI_RC_ERR_INVALID_HANDLE: return "CMPI_RC_ERR_INVALID_HANDLE";
    case CMPI_RC_ERR_INVALID_DATA_TYPE: return "CMPI_RC_ERR_INVALID_DATA_TYPE";
    case CMPI_RC_ERROR_SYSTEM: return "CMPI_RC_ERROR_SYSTEM";
    case CMPI_RC_ERROR: return "CMPI_RC_ERROR";
    default: return "CMPI_RC_(unknown)";
    }
}

const Value *MethodResult::out_arg(const std::string &name) const
{
    for (const auto &a : out_args)
        if (iequal(a.first, name))
            return &a.second;
    return nullptr;
}

} // namespace cimhost
