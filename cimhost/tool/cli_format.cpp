// Output lines of the command-line tool.
#include "cli_format.h"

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

bool is_key_of(const ObjectPath &p, const std::string &name)
{
    return p.key(name) != nullptr;
}

} // namespace

std::string Printer::path_text(const ObjectPath &p, bool mark_keys) const
{
    std::string out = (p.host.empty() ? prefix : p.host) + "/" + p.name_space + ":" + p.class_name;
    for (size_t i = 0; i < p.keys.size(); ++i) {
        const auto &[name, v] = p.keys[i];
        out += i ? ',' : '.';
        out += name + (mark_keys && show_types ? "#=" : "=");
        if (v.null)
            continue;
        if (v.type == CMPI_ref)
            out +=
                v.ref ? (wrap_references ? "{" + path_text(*v.ref) + "}" : path_text(*v.ref)) : "";
        else if (v.type == CMPI_string || v.type == CMPI_char16 || v.type == CMPI_dateTime ||
                 v.type == CMPI_chars)
            out += quoted(plain_text(v, v.type));
        else
            out += plain_text(v, v.type);
    }
    return out;
}

std::string Printer::value_text(const Value &v) const
{
    if (v.null)
        return "";
    auto scalar = [&](const Value &e, CMPIType t) -> std::string {
        if (e.null)
            return "";
        if (t == CMPI_ref) {
            if (!e.ref)
                return "";
            return wrap_references ? "{" + path_text(*e.ref) + "}" : path_text(*e.ref);
        }
        if (t == CMPI_string || t == CMPI_chars)
            return quoted(e.text);
        return plain_text(e, t);
    };
    if (!v.is_array())
        return scalar(v, v.type);
    std::string out;
    for (size_t i = 0; i < v.elements.size(); ++i)
        out += (i ? "," : "") + scalar(v.elements[i], v.element_type());
    return out;
}

std::string Printer::out_value_text(const Value &v) const
{
    if (v.null)
        return "";
    auto scalar = [&](const Value &e, CMPIType t) -> std::string {
        if (t == CMPI_ref)
            return !e.ref            ? ""
                   : wrap_references ? "{" + path_text(*e.ref) + "}"
                                     : path_text(*e.ref);
        return e.null ? "" : plain_text(e, t);
    };
    if (!v.is_array())
        return scalar(v, v.type);
    std::string out;
    for (size_t i = 0; i < v.elements.size(); ++i)
        out += (i ? "," : "") + scalar(v.elements[i], v.element_type());
    return out;
}

std::string Printer::instance_text(const Instance &inst, const ObjectPath &fallback) const
{
    // Works on a copy, so the gaps can be filled without changing the caller's instance. The class
    // name must be settled before the key lookup below, which uses it.
    ObjectPath path = inst.path;
    if (path.name_space.empty())
        path.name_space = fallback.name_space;
    if (path.class_name.empty())
        path.class_name = fallback.class_name;
    // A broker names an instance by its key properties when the provider gave no keys.
    if (path.keys.empty() && repo) {
        // A key property that the instance lacks is left out of the path; one that is present but
        // null is added and prints as an empty value.
        for (const auto &k : repo->keys(path.class_name))
            if (const Value *v = inst.property(k))
                path.keys.emplace_back(k, *v);
    }
    std::string out = path_text(path);
    // Marks come in the order [], &, #. Whether a property is a key is read from the completed
    // path, not from the class, so without path keys or a repository there is no '#'.
    auto name_of = [&](const std::string &name, const Value &v) {
        std::string n = name;
        if (show_types) {
            if (v.is_array())
                n += "[]";
            if (v.element_type() == CMPI_ref)
                n += "&";
            if (is_key_of(path, name))
                n += "#";
        }
        return n;
    };
    if (newline_per_property) {
        out += '\n';
        for (const auto &[name, value] : inst.properties)
            out += "-" + name_of(name, value) + "=" + value_text(value) + "\n";
        return out + "\n";
    }
    for (size_t i = 0; i < inst.properties.size(); ++i) {
        out += i ? ',' : ' ';
        out += name_of(inst.properties[i].first, inst.properties[i].second) + "=" +
               value_text(inst.properties[i].second);
    }
    return out + "\n";
}

std::string Printer::class_text(const std::string &name_space, const ClassDecl &cls) const
{
    std::string out = prefix + "/" + name_space + ":" + cls.name;
    std::vector<const PropertyDecl *> props;
    // With a repository the properties are looked up by class name; without one only those
    // declared in the class itself are listed. Either way these are pointers to declarations owned
    // elsewhere.
    if (repo)
        props = repo->properties(cls.name);
    else
        for (const auto &p : cls.properties)
            props.push_back(&p);
    for (size_t i = 0; i < props.size(); ++i) {
        const PropertyDecl &p = *props[i];
        std::string n = p.name;
        if (show_types) {
            if (p.type.is_array())
                n += "[]";
            if (p.type.element() == CMPI_ref)
                n += "&";
            if (p.key)
                n += "#";
        }
        if (newline_per_property)
            out += "\n-" + n + "=";
        else
            out += (i ? "," : " ") + n + "=";
    }
    // With a line per property each entry begins with a newline instead of ending with one, so two
    // are needed here to end the last line and leave an empty one.
    return out + (newline_per_property ? "\n\n" : "\n");
}

std::string Printer::method_text(const ObjectPath &target, const std::string &method,
                                 const MethodResult &r) const
{
    std::string out =
        path_text(target, true) + " " + method + ": " + out_value_text(r.return_value);
    for (const auto &[name, v] : r.out_args) {
        // Null output arguments are left out entirely, while a null return value still leaves its
        // "Method: " in place.
        if (v.null)
            continue;
        // The type shown is that of the elements, so an array argument is labelled like a single
        // value.
        const CMPIType el = v.element_type();
        std::string type = el == CMPI_ref ? "reference" : cim_type_name(el);
        out +=
            (newline_per_property ? "\n" : ", ") + name + " (" + type + "): " + out_value_text(v);
    }
    return out + "\n";
}

std::string format_value(const Value &v)
{
    return Printer{}.value_text(v);
}

std::string cim_error_name(CMPIrc rc)
{
    std::string name = rc_name(rc);
    const std::string cmpi_prefix = "CMPI_RC_ERR_";
    // The prefix alone isn't enough: names such as CMPI_RC_ERR_INVALID_HANDLE have it too, but
    // their codes lie above the range that CIM shares. CMPI_RC_ERR_NOT_FOUND passes both tests and
    // becomes CIM_ERR_NOT_FOUND.
    if (name.rfind(cmpi_prefix, 0) == 0 && rc >= CMPI_RC_ERR_FAILED &&
        rc <= CMPI_RC_ERR_METHOD_NOT_FOUND)
        return "CIM_ERR_" + name.substr(cmpi_prefix.size());
    return name;
}

std::string error_block(const Status &st)
{
    // The code is printed as a number beside its name, so a code that rc_name doesn't know can
    // still be identified.
    std::string line = "* cimhost: Cim: (" + std::to_string(static_cast<int>(st.code)) + ") " +
                       cim_error_name(st.code);
    if (!st.message.empty())
        line += ": " + st.message;
    return "*\n" + line + "\n*\n";
}

} // namespace cimhost::cli
