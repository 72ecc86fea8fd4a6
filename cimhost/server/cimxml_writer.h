// CIM-XML response text, written conservatively so that strict and fragile clients alike read
// it: every element opened and closed (no self-closing VALUE, PROPERTY, HOST ...), only the
// long-standing attributes, NULL written by leaving the VALUE out, no comments or CDATA, and
// every path inside an answer as INSTANCEPATH with a HOST.
#pragma once

#include <cimhost/class_repo.h>
#include <cimhost/host.h>
#include <cimhost/value.h>

#include <string>
#include <string_view>

namespace cimhost::cimxml {

// Text with &, <, >, " and ' escaped; control characters other than tab, CR and LF, which XML
// 1.0 cannot carry, become '?'.
std::string escape(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string &out, std::string_view text);

class Writer {
public:
    // `host` is written into every NAMESPACEPATH whose path has no host of its own;
    // `name_space` fills paths that carry none. `repo` types NULL properties.
    Writer(std::string host, std::string name_space, const ClassRepository *repo)
        : host_(std::move(host)), ns_(std::move(name_space)), repo_(repo)
    {}

    std::string out;

    void begin_envelope(std::string_view message_id);
    void end_envelope();
    void begin_imethod(std::string_view name); // IMETHODRESPONSE
    void end_imethod();
    void begin_method(std::string_view name); // METHODRESPONSE
    void end_method();
    void error(CMPIrc code, std::string_view description);

    void instance_name(const ObjectPath &p);
    void instance_path(const ObjectPath &p);
    // CLASSPATH of a class in the writer's host and namespace.
    void class_path(const std::string &cls);
    // NAMESPACEPATH.
    void namespace_path(const std::string &host, const std::string &ns);
    // class_origin: each property names the class that declares it (CLASSORIGIN).
    void instance(const Instance &inst, bool class_origin = false);
    // VALUE / VALUE.ARRAY / VALUE.REFERENCE of a non-null value.
    void value(const Value &v);
    void class_decl(const ClassDecl &cls, bool local_only, bool qualifiers, bool class_origin);
    // QUALIFIER.DECLARATION: type, scopes, flavors and default of a declared qualifier.
    void qualifier_decl(const QualifierDecl &decl);

    // The CIM type name of a value for TYPE / PARAMTYPE ("uint16", "reference", ...).
    static std::string param_type(CMPIType t);

private:
    void key_binding(const std::string &name, const Value &v);
    void scalar_text(const Value &v, CMPIType type);
    void qualifiers(const QualifierSet &q);

    std::string host_, ns_;
    const ClassRepository *repo_;
};

} // namespace cimhost::cimxml
