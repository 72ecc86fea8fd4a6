#include "cimxml_writer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <strings.h>

namespace cimhost::cimxml {
namespace {

// Chooses the "numeric" VALUETYPE of a key. The array test matters because an array of numbers
// still carries a numeric bit in its type.
bool is_numeric(CMPIType t)
{
    return (t & (CMPI_UINT | CMPI_SINT | CMPI_REAL)) != 0 && t != CMPI_char16 &&
           (t & CMPI_ARRAY) == 0 && t != CMPI_boolean;
}

} // namespace

void append_escaped(std::string &out, std::string_view text)
{
    // Runs of plain characters are copied whole: most names and values have nothing to escape.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char *with = nullptr;
        switch (c) {
        case '&': with = "&amp;"; break;
        case '<': with = "&lt;"; break;
        case '>': with = "&gt;"; break;
        case '"': with = "&quot;"; break;
        case '\'': with = "&apos;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                with = "?";
        }
        if (!with)
            continue;
        out.append(text.data() + plain, i - plain);
        out += with;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// Names the element type only. Whether the value is an array is told by the element around it,
// such as PROPERTY.ARRAY, so the array flag is removed before the lookup.
std::string Writer::param_type(CMPIType t)
{
    CMPIType el = static_cast<CMPIType>(t & ~CMPI_ARRAY);
    if (el == CMPI_ref)
        return "reference";
    // Both travel as plain text in a VALUE, so clients are told "string".
    if (el == CMPI_chars || el == CMPI_instance)
        return "string";
    return cim_type_name(el);
}

void Writer::begin_envelope(std::string_view message_id)
{
    out += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
           "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n<MESSAGE ID=\"";
    append_escaped(out, message_id);
    out += "\" PROTOCOLVERSION=\"1.0\">\n<SIMPLERSP>\n";
}

void Writer::end_envelope()
{
    out += "</SIMPLERSP>\n</MESSAGE>\n</CIM>\n";
}

void Writer::begin_imethod(std::string_view name)
{
    out += "<IMETHODRESPONSE NAME=\"";
    append_escaped(out, name);
    out += "\">\n";
}
void Writer::end_imethod()
{
    out += "</IMETHODRESPONSE>\n";
}
void Writer::begin_method(std::string_view name)
{
    out += "<METHODRESPONSE NAME=\"" + escape(name) + "\">\n";
}
void Writer::end_method()
{
    out += "</METHODRESPONSE>\n";
}

// CODE carries the numeric value of the CMPI status. An empty description leaves the attribute out
// instead of writing it empty.
void Writer::error(CMPIrc code, std::string_view description)
{
    out += "<ERROR CODE=\"" + std::to_string(static_cast<int>(code)) + "\"";
    if (!description.empty())
        out += " DESCRIPTION=\"" + escape(description) + "\"";
    out += "/>\n";
}

void Writer::key_binding(const std::string &name, const Value &v)
{
    out += "<KEYBINDING NAME=\"";
    append_escaped(out, name);
    out += "\">";
    if (v.type == CMPI_ref && v.ref) {
        out += "<VALUE.REFERENCE>";
        instance_path(*v.ref);
        out += "</VALUE.REFERENCE>";
    } else {
        const char *vt = v.type == CMPI_boolean ? "boolean"
                         : is_numeric(v.type)   ? "numeric"
                                                : "string";
        // TYPE as the current DTD requires; clients of the older ones ignore it.
        out += "<KEYVALUE VALUETYPE=\"";
        out += vt;
        out += "\" TYPE=\"";
        if (v.type == CMPI_null || v.type == CMPI_chars)
            out += "string";
        else
            out += param_type(v.type);
        out += "\">";
        if (!v.null)
            append_escaped(out, plain_text(v, v.type));
        out += "</KEYVALUE>";
    }
    out += "</KEYBINDING>";
}

void Writer::instance_name(const ObjectPath &p)
{
    out += "<INSTANCENAME CLASSNAME=\"";
    append_escaped(out, p.class_name);
    out += "\">";
    for (const auto &[name, v] : p.keys)
        key_binding(name, v);
    out += "</INSTANCENAME>";
}

void Writer::class_path(const std::string &cls)
{
    out += "<CLASSPATH>";
    namespace_path(host_, ns_);
    out += "<CLASSNAME NAME=\"" + escape(cls) + "\"/></CLASSPATH>";
}

void Writer::instance_path(const ObjectPath &p)
{
    out += "<INSTANCEPATH>";
    namespace_path(p.host.empty() ? host_ : p.host, p.name_space.empty() ? ns_ : p.name_space);
    instance_name(p);
    out += "</INSTANCEPATH>";
}

void Writer::namespace_path(const std::string &host, const std::string &ns)
{
    out += "<NAMESPACEPATH><HOST>";
    append_escaped(out, host);
    out += "</HOST><LOCALNAMESPACEPATH>";
    const std::string_view all(ns);
    size_t start = 0;
    while (start <= all.size()) {
        size_t slash = all.find('/', start);
        const std::string_view part =
            all.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            out += "<NAMESPACE NAME=\"";
            append_escaped(out, part);
            out += "\"/>";
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    out += "</LOCALNAMESPACEPATH></NAMESPACEPATH>";
}

void Writer::scalar_text(const Value &v, CMPIType type)
{
    append_escaped(out, plain_text(v, type));
}

// The caller must rule out a null value first: a null scalar would still get a VALUE element here,
// which a client reads as an empty text and not as NULL.
void Writer::value(const Value &v)
{
    if (v.is_array()) {
        const CMPIType el = v.element_type();
        if (el == CMPI_ref) {
            out += "<VALUE.REFARRAY>";
            // Null references are dropped, so the list can be shorter than the array and positions
            // may shift. The plain arrays below keep their positions by writing an empty element
            // instead.
            for (const auto &e : v.elements)
                if (!e.null && e.ref) {
                    out += "<VALUE.REFERENCE>";
                    instance_path(*e.ref);
                    out += "</VALUE.REFERENCE>";
                }
            out += "</VALUE.REFARRAY>";
            return;
        }
        out += "<VALUE.ARRAY>";
        // A null element cannot be written to every client; it is written as an empty one.
        for (const auto &e : v.elements) {
            out += "<VALUE>";
            if (!e.null)
                scalar_text(e, el);
            out += "</VALUE>";
        }
        out += "</VALUE.ARRAY>";
        return;
    }
    if (v.type == CMPI_ref) {
        out += "<VALUE.REFERENCE>";
        if (v.ref)
            instance_path(*v.ref);
        out += "</VALUE.REFERENCE>";
        return;
    }
    out += "<VALUE>";
    scalar_text(v, v.type);
    out += "</VALUE>";
}

void Writer::instance(const Instance &inst, bool class_origin)
{
    out += "<INSTANCE CLASSNAME=\"";
    append_escaped(out, inst.path.class_name);
    out += "\">\n";
    for (const auto &[name, v] : inst.properties) {
        CMPIType type = v.type;
        const PropertyDecl *decl =
            repo_ ? repo_->find_property(inst.path.class_name, name) : nullptr;
        if ((type == CMPI_null || v.null) && decl)
            type = decl->type.type;
        auto origin = [&] {
            if (class_origin && decl && !decl->class_origin.empty()) {
                out += " CLASSORIGIN=\"";
                append_escaped(out, decl->class_origin);
                out += '"';
            }
        };
        const bool array = (type & CMPI_ARRAY) != 0;
        const CMPIType el = static_cast<CMPIType>(type & ~CMPI_ARRAY);
        if (el == CMPI_ref && !array) {
            std::string_view ref_class;
            if (decl)
                ref_class = decl->type.ref_class;
            if (ref_class.empty() && v.ref)
                ref_class = v.ref->class_name;
            out += "<PROPERTY.REFERENCE NAME=\"";
            append_escaped(out, name);
            out += '"';
            if (!ref_class.empty()) {
                out += " REFERENCECLASS=\"";
                append_escaped(out, ref_class);
                out += '"';
            }
            origin();
            out += '>';
            if (!v.null && v.ref)
                value(v);
            out += "</PROPERTY.REFERENCE>\n";
            continue;
        }
        const char *element = array ? "PROPERTY.ARRAY" : "PROPERTY";
        out += '<';
        out += element;
        out += " NAME=\"";
        append_escaped(out, name);
        out += "\" TYPE=\"";
        if (type == CMPI_null)
            out += "string";
        else
            out += param_type(el);
        out += '"';
        origin();
        out += '>';
        if (!v.null && v.type != CMPI_null)
            value(v);
        out += "</";
        out += element;
        out += ">\n";
    }
    out += "</INSTANCE>\n";
}

namespace {

bool has_word(const std::vector<std::string> &words, const char *word)
{
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string &w) { return strcasecmp(w.c_str(), word) == 0; });
}

// A default as CIM-XML writes a value of the declared type: booleans as TRUE/FALSE.
std::string default_text(CMPIType el, const std::string &text)
{
    if (el == CMPI_boolean)
        return strcasecmp(text.c_str(), "true") == 0 ? "TRUE" : "FALSE";
    return escape(text);
}

} // namespace

void Writer::qualifiers(const QualifierSet &q)
{
    for (const auto &qual : q.all) {
        // Typed and flavoured as declared; a qualifier the repository does not declare is
        // written as its MOF reads: a flag is a boolean, anything else text.
        const QualifierDecl *decl = repo_ ? repo_->find_qualifier(qual.name) : nullptr;
        CMPIType el = decl ? decl->type.element() : CMPI_null;
        std::vector<std::string> texts =
            qual.is_array ? qual.elements : std::vector<std::string>{qual.value};
        if (el != CMPI_null && el != CMPI_boolean && el != CMPI_string && el != CMPI_char16) {
            // A value that does not read as the declared type is kept as text.
            for (const auto &t : texts) {
                TypedScalar ts;
                if (!type_scalar_text(el, t, &ts, nullptr))
                    el = CMPI_string;
            }
        }
        const bool flag = el == CMPI_boolean ||
                          (el == CMPI_null && !qual.is_array &&
                           (!qual.has_value || strcasecmp(qual.value.c_str(), "true") == 0 ||
                            strcasecmp(qual.value.c_str(), "false") == 0));
        if (flag)
            el = CMPI_boolean;
        else if (el == CMPI_null)
            el = CMPI_string;
        out += "<QUALIFIER NAME=\"" + escape(decl ? decl->name : qual.name) + "\" TYPE=\"" +
               param_type(el) + "\"";
        if (decl) {
            // Only what differs from the DTD's defaults (overridable, to subclasses).
            if (has_word(decl->flavors, "DisableOverride"))
                out += " OVERRIDABLE=\"false\"";
            if (has_word(decl->flavors, "Restricted"))
                out += " TOSUBCLASS=\"false\"";
            if (has_word(decl->flavors, "Translatable"))
                out += " TRANSLATABLE=\"true\"";
        }
        out += ">";
        auto one = [&](const std::string &t) {
            if (el != CMPI_boolean)
                return escape(t);
            return std::string(!qual.has_value || strcasecmp(t.c_str(), "true") == 0 ? "TRUE"
                                                                                     : "FALSE");
        };
        if (qual.is_array) {
            out += "<VALUE.ARRAY>";
            for (const auto &e : texts)
                out += "<VALUE>" + one(e) + "</VALUE>";
            out += "</VALUE.ARRAY>";
        } else if (qual.has_value || el == CMPI_boolean) {
            out += "<VALUE>" + one(qual.value) + "</VALUE>";
        }
        out += "</QUALIFIER>";
    }
}

void Writer::qualifier_decl(const QualifierDecl &decl)
{
    const CMPIType el = decl.type.element();
    const bool array = decl.type.is_array();
    // Flavors not written take the declaration defaults: overridable, to subclasses.
    auto attr = [](const char *name, bool v) {
        return std::string(" ") + name + "=\"" + (v ? "true" : "false") + "\"";
    };
    out += "<QUALIFIER.DECLARATION NAME=\"" + escape(decl.name) + "\" TYPE=\"" + param_type(el) +
           "\"" + attr("ISARRAY", array) +
           attr("OVERRIDABLE", !has_word(decl.flavors, "DisableOverride")) +
           attr("TOSUBCLASS", !has_word(decl.flavors, "Restricted")) +
           attr("TRANSLATABLE", has_word(decl.flavors, "Translatable")) + ">";
    const bool any = has_word(decl.scopes, "any");
    out += "<SCOPE";
    for (const char *scope :
         {"class", "association", "reference", "property", "method", "parameter", "indication"}) {
        if (any || has_word(decl.scopes, scope)) {
            out += " ";
            for (const char *c = scope; *c; ++c)
                out += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
            out += "=\"true\"";
        }
    }
    out += "></SCOPE>";
    if (decl.has_default) {
        if (array) {
            out += "<VALUE.ARRAY>";
            for (const auto &e : decl.default_elements)
                out += "<VALUE>" + default_text(el, e) + "</VALUE>";
            out += "</VALUE.ARRAY>";
        } else {
            out += "<VALUE>" + default_text(el, decl.default_value) + "</VALUE>";
        }
    }
    out += "</QUALIFIER.DECLARATION>\n";
}

// Writes the class qualifiers, then the properties, then the methods, the order the CIM DTD asks
// for. With local_only the members come from cls alone; otherwise the repository supplies the
// inherited ones too.
void Writer::class_decl(const ClassDecl &cls, bool local_only, bool with_qualifiers,
                        bool class_origin)
{
    out += "<CLASS NAME=\"" + escape(cls.name) + "\"";
    if (!cls.superclass.empty())
        out += " SUPERCLASS=\"" + escape(cls.superclass) + "\"";
    out += ">\n";
    if (with_qualifiers)
        qualifiers(cls.qualifiers);
    auto origin = [&](const std::string &o) {
        return class_origin && !o.empty() ? " CLASSORIGIN=\"" + escape(o) + "\"" : std::string();
    };
    // Holds pointers to declarations owned by cls or the repository, so neither may change until
    // the class is written.
    std::vector<const PropertyDecl *> props;
    if (local_only) {
        for (const auto &p : cls.properties)
            props.push_back(&p);
    } else if (repo_) {
        props = repo_->properties(cls.name);
    }
    for (const PropertyDecl *p : props) {
        const CMPIType el = p->type.element();
        // A single reference names its target class in place of a TYPE. It has its own element and
        // leaves the loop body early.
        if (el == CMPI_ref && !p->type.is_array()) {
            out += "<PROPERTY.REFERENCE NAME=\"" + escape(p->name) + "\" REFERENCECLASS=\"" +
                   escape(p->type.ref_class) + "\"" + origin(p->class_origin) + ">";
            if (with_qualifiers)
                qualifiers(p->qualifiers);
            out += "</PROPERTY.REFERENCE>\n";
            continue;
        }
        const char *element = p->type.is_array() ? "PROPERTY.ARRAY" : "PROPERTY";
        out += std::string("<") + element + " NAME=\"" + escape(p->name) + "\" TYPE=\"" +
               param_type(el) + "\"" + origin(p->class_origin) + ">";
        if (with_qualifiers)
            qualifiers(p->qualifiers);
        out += std::string("</") + element + ">\n";
    }
    // Methods: the class's own, then inherited ones not overridden.
    std::vector<const MethodDecl *> methods;
    if (repo_ && !local_only) {
        for (const auto &c : repo_->superclass_chain(cls.name))
            if (const ClassDecl *d = repo_->find_class(c))
                for (const auto &m : d->methods) {
                    bool seen = false;
                    // The first declaration found wins, so an override hides the inherited method
                    // of the same name. CIM names ignore case, hence strcasecmp: "Reset" hides
                    // "RESET".
                    for (const MethodDecl *x : methods)
                        if (strcasecmp(x->name.c_str(), m.name.c_str()) == 0)
                            seen = true;
                    if (!seen)
                        methods.push_back(&m);
                }
    } else {
        for (const auto &m : cls.methods)
            methods.push_back(&m);
    }
    for (const MethodDecl *m : methods) {
        out += "<METHOD NAME=\"" + escape(m->name) + "\" TYPE=\"" +
               param_type(m->return_type.element()) + "\"" + origin(m->class_origin) + ">\n";
        if (with_qualifiers)
            qualifiers(m->qualifiers);
        for (const auto &p : m->parameters) {
            const CMPIType el = p.type.element();
            std::string element;
            std::string attrs = " NAME=\"" + escape(p.name) + "\"";
            // References have parameter elements of their own, which carry REFERENCECLASS where
            // other parameters carry TYPE.
            if (el == CMPI_ref) {
                element = p.type.is_array() ? "PARAMETER.REFARRAY" : "PARAMETER.REFERENCE";
                if (!p.type.ref_class.empty())
                    attrs += " REFERENCECLASS=\"" + escape(p.type.ref_class) + "\"";
            } else {
                element = p.type.is_array() ? "PARAMETER.ARRAY" : "PARAMETER";
                attrs += " TYPE=\"" + param_type(el) + "\"";
            }
            out += "<" + element + attrs + ">";
            // The direction is always said, so that clients need no schema defaults.
            out += std::string("<QUALIFIER NAME=\"IN\" TYPE=\"boolean\"><VALUE>") +
                   (p.in ? "TRUE" : "FALSE") + "</VALUE></QUALIFIER>";
            out += std::string("<QUALIFIER NAME=\"OUT\" TYPE=\"boolean\"><VALUE>") +
                   (p.out ? "TRUE" : "FALSE") + "</VALUE></QUALIFIER>";
            out += "</" + element + ">\n";
        }
        out += "</METHOD>\n";
    }
    out += "</CLASS>\n";
}

} // namespace cimhost::cimxml
