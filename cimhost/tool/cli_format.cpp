// Output lines of the command-line tool.
#include "cli_format.h"

#include <charconv>
#include <strings.h>

namespace cimhost::cli {
namespace {

std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string scalar_text(const Value &v, CMPIType type)
{
    if (v.null)
        return "";
    char buf[64];
    switch (type) {
    case CMPI_boolean: return v.boolean ? "TRUE" : "FALSE";
    case CMPI_char16: return quoted(std::string(1, static_cast<char>(v.u)));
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
    case CMPI_string:
    case CMPI_chars:
    case CMPI_dateTime: return quoted(v.text);
    case CMPI_ref: return v.ref ? quoted(format_path(*v.ref)) : "";
    case CMPI_instance: return v.inst ? quoted(format_path(v.inst->path)) : "";
    default: return quoted(v.to_text());
    }
}

} // namespace

std::string format_value(const Value &v)
{
    if (v.null)
        return "";
    if (!v.is_array())
        return scalar_text(v, v.type);
    std::string out;
    for (size_t i = 0; i < v.elements.size(); ++i) {
        if (i)
            out += ',';
        out += scalar_text(v.elements[i], v.element_type());
    }
    return out;
}

std::string format_path(const ObjectPath &p)
{
    std::string out = p.name_space + ":" + p.class_name;
    for (size_t i = 0; i < p.keys.size(); ++i) {
        out += i ? ',' : '.';
        out += p.keys[i].first + "=" + format_value(p.keys[i].second);
    }
    return out;
}

std::string Printer::path_line(const ObjectPath &p) const
{
    return prefix + "/" + format_path(p);
}

std::string Printer::instance_text(const Instance &inst, const ObjectPath &fallback) const
{
    ObjectPath path = inst.path;
    if (path.name_space.empty())
        path.name_space = fallback.name_space;
    if (path.class_name.empty())
        path.class_name = fallback.class_name;
    // A broker names an instance by its key properties when the provider gave no keys.
    if (path.keys.empty() && repo) {
        for (const auto &k : repo->keys(path.class_name))
            if (const Value *v = inst.property(k))
                path.keys.emplace_back(k, *v);
    }
    std::string out = path_line(path);
    if (newline_per_property) {
        out += '\n';
        for (const auto &[name, value] : inst.properties)
            out += "-" + name + "=" + format_value(value) + "\n";
        return out;
    }
    for (size_t i = 0; i < inst.properties.size(); ++i) {
        out += i ? ',' : ' ';
        out += inst.properties[i].first + "=" + format_value(inst.properties[i].second);
    }
    return out + "\n";
}

std::string cim_error_name(CMPIrc rc)
{
    std::string name = rc_name(rc);
    const std::string cmpi_prefix = "CMPI_RC_ERR_";
    if (name.rfind(cmpi_prefix, 0) == 0 && rc >= CMPI_RC_ERR_FAILED &&
        rc <= CMPI_RC_ERR_METHOD_NOT_FOUND)
        return "CIM_ERR_" + name.substr(cmpi_prefix.size());
    return name;
}

std::string error_block(const Status &st)
{
    std::string line = "* cimhost: Cim: (" + std::to_string(static_cast<int>(st.code)) + ") " +
                       cim_error_name(st.code);
    if (!st.message.empty())
        line += ": " + st.message;
    return "*\n" + line + "\n*\n";
}

} // namespace cimhost::cli
