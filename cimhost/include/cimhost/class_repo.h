// Class repository of the host: the CIM classes read from MOF files.
//
// The repository knows each class's superclass, qualifiers, properties and methods. The broker
// tables ask it whether one class derives from another (classPathIsA, routing of up-calls to
// the provider registered for a superclass), which properties are keys, and which CIM type a
// property or method parameter has, so that untyped texts from the command line become typed
// values ("2" for a uint8 parameter becomes a CMPI_uint8).
//
// Names of classes, properties, methods, parameters and qualifiers compare without regard to
// letter case, as CIM names do; the spelling of the declaration is kept for output.
// Classes are not separated by namespace: one class space serves every namespace.
//
// This header depends only on the type constants of cmpidt.h, not on the object model.
#pragma once

#include <cmpidt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cimhost {

// One qualifier as written in the MOF. `value` is the value's text: a string without its
// quotes (adjacent literals joined, escapes resolved), a number or identifier as written, an
// array as its elements joined with ","; empty for a qualifier written without a value.
struct Qualifier {
    std::string name;
    std::string value;
    bool has_value = false;
    // An array value ({"1", "2"}): its elements as written, strings unquoted.
    bool is_array = false;
    std::vector<std::string> elements;
};

// Qualifiers of one element, with the flags the host acts on already decoded.
struct QualifierSet {
    std::vector<Qualifier> all; // every qualifier in declaration order, flags included

    // The named qualifier, or null. Case-insensitive.
    const Qualifier *find(std::string_view name) const;
    // True when the named qualifier is present and not written as false ("Key(false)").
    bool flag(std::string_view name) const;
};

// A CIM type as the CMPI interface numbers it: the element type (CMPI_uint8 ... CMPI_string,
// CMPI_boolean, CMPI_char16, CMPI_real32/64, CMPI_dateTime, CMPI_ref), with CMPI_ARRAY or-ed
// in for arrays. `ref_class` names the class of a reference ("Class REF name").
struct CimType {
    CMPIType type = CMPI_null;
    std::string ref_class;
    bool is_array() const { return (type & CMPI_ARRAY) != 0; }
    CMPIType element() const { return static_cast<CMPIType>(type & ~CMPI_ARRAY); }
};

// A qualifier declaration ("Qualifier Key : boolean = false, Scope(property, reference),
// Flavor(DisableOverride, ToSubclass);"). A class may use only declared qualifiers.
struct QualifierDecl {
    std::string name;
    CimType type;
    std::string default_value;                 // as written (array elements joined with ",")
    bool has_default = false;                  // false for "= null" or no default
    std::vector<std::string> default_elements; // an array default's elements, strings unquoted
    std::vector<std::string> scopes;           // as written: "class", "property", "any", ...
    std::vector<std::string> flavors;          // as written: "EnableOverride", "ToSubclass", ...
    std::string file;
    int line = 0;
};

struct PropertyDecl {
    std::string name;
    CimType type;
    QualifierSet qualifiers;
    bool key = false;                        // Key qualifier
    std::optional<std::string> default_text; // "= value" initialiser as written, if any
    std::string class_origin;                // class that declares this property
};

struct ParameterDecl {
    std::string name;
    CimType type;
    QualifierSet qualifiers;
    bool in = true;   // IN qualifier; a parameter without IN/OUT qualifiers is an in-parameter
    bool out = false; // OUT qualifier
};

struct MethodDecl {
    std::string name;
    CimType return_type;
    QualifierSet qualifiers;
    std::vector<ParameterDecl> parameters;
    std::string class_origin;

    // The named parameter, or null. Case-insensitive.
    const ParameterDecl *find_parameter(std::string_view name) const;
};

struct ClassDecl {
    std::string name;
    std::string superclass; // empty for a root class
    std::string name_space; // from '#pragma namespace', empty if none was given
    QualifierSet qualifiers;
    bool association = false;             // Association qualifier
    std::vector<PropertyDecl> properties; // declared in this class (overrides included)
    std::vector<MethodDecl> methods;      // declared in this class (overrides included)
    std::string file;                     // where the class was declared
    int line = 0;
};

// Where and why reading MOF failed.
struct MofError {
    std::string file;
    int line = 0; // 0 when the file as a whole could not be read
    std::string reason;
    // "file:line: reason", or "file: reason" without a line
    std::string message() const;
};

// One typed scalar: which member is meaningful follows the CimType it was typed for.
// Unsigned integers in `u`, signed in `s`, reals in `r`, booleans in `b`, and in `text`:
// strings, char16 (its one character), datetimes (25-character CIM form) and references
// (the object path text, parsed by the caller).
struct TypedScalar {
    std::uint64_t u = 0;
    std::int64_t s = 0;
    double r = 0.0;
    bool b = false;
    std::string text;
};

// A typed value: one element for a scalar, any number for an array.
struct TypedValue {
    CimType type;
    std::vector<TypedScalar> elements;
};

class ClassRepository {
public:
    ClassRepository();
    ~ClassRepository();
    ClassRepository(const ClassRepository &) = delete;
    ClassRepository &operator=(const ClassRepository &) = delete;

    // Reads one MOF file and the files it names with '#pragma include("x.mof")' (relative
    // to the including file). A file already read is not read again. On failure returns
    // false, fills `err` (if given) and adds none of the file's classes.
    bool load_file(const std::string &path, MofError *err = nullptr);
    // Reads MOF text; `name` stands for the file in errors and for resolving includes
    // relative to the current directory.
    bool load_text(std::string_view text, const std::string &name, MofError *err = nullptr);

    // The named class, or null.
    const ClassDecl *find_class(std::string_view name) const;
    // The declared qualifier, or null; the names of all of them in reading order.
    const QualifierDecl *find_qualifier(std::string_view name) const;
    std::vector<std::string> qualifier_names() const;
    // Names of all classes in the order they were read.
    std::vector<std::string> class_names() const;

    // True when `cls` is `parent` or derives from it. False when either is unknown, except
    // that a class is always itself (same name, any letter case).
    bool is_a(std::string_view cls, std::string_view parent) const;
    // `cls` followed by its superclasses up to the root; empty when unknown.
    std::vector<std::string> superclass_chain(std::string_view cls) const;
    // Classes deriving from `cls` (not `cls` itself); direct ones only unless `deep`.
    std::vector<std::string> subclasses(std::string_view cls, bool deep = true) const;

    // Every property of the class, inherited ones included, root class first; a property
    // redeclared in a subclass appears once, as the subclass declares it.
    std::vector<const PropertyDecl *> properties(std::string_view cls) const;
    // Names of the key properties, inherited keys included, in the order of properties().
    std::vector<std::string> keys(std::string_view cls) const;
    // The named property of the class or of a superclass, or null.
    const PropertyDecl *find_property(std::string_view cls, std::string_view prop) const;
    // The named method of the class or of a superclass, or null.
    const MethodDecl *find_method(std::string_view cls, std::string_view method) const;

    struct Impl; // internal

private:
    std::unique_ptr<Impl> impl_;
};

// Type names of MOF ("uint8", "string", "datetime", ...) to the CMPI element type; nullopt for
// an unknown name. Case-insensitive.
std::optional<CMPIType> cim_type_from_name(std::string_view name);
// The MOF name of an element type ("uint8"), "ref" for CMPI_ref; with "[]" appended for arrays.
std::string cim_type_name(CMPIType type);

// Types one untyped text as a scalar of `type`'s element type. Integers: decimal, or
// hexadecimal with "0x", within the type's range; booleans: "true"/"false" (any case);
// reals: decimal notation; char16: exactly one character; datetime: the 25-character CIM
// form; string and reference: the text itself. A text in double quotes is unquoted first
// (backslash escapes resolved). False with the reason in `why` otherwise.
bool type_scalar_text(CMPIType type, std::string_view text, TypedScalar *out, std::string *why);

// Types the texts for a value of `type`: exactly one text for a scalar, any number of
// element texts for an array.
bool type_value_texts(const CimType &type, const std::vector<std::string> &texts, TypedValue *out,
                      std::string *why);

// Types the texts given for a method's parameter, looking the parameter up through the
// class repository. False with the reason when the class, method or parameter is unknown or
// a text does not fit the parameter's type.
bool type_method_argument(const ClassRepository &repo, std::string_view cls,
                          std::string_view method, std::string_view param,
                          const std::vector<std::string> &texts, TypedValue *out, std::string *why);

// Types the texts given for a property (a key value in a path, for example).
bool type_property_value(const ClassRepository &repo, std::string_view cls, std::string_view prop,
                         const std::vector<std::string> &texts, TypedValue *out, std::string *why);

} // namespace cimhost
