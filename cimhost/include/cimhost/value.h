// C++ values of the CIM data model as the host hands them to its users: typed values,
// object paths and instances. They own their data and are independent of any CMPI call,
// so results stay valid after the provider call that produced them has ended.
#pragma once

#include <cmpidt.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cimhost {

struct ObjectPath;
struct Instance;

// One CIM value. `type` is a CMPI type code (CMPI_ARRAY set for arrays); strings are always
// CMPI_string (a provider's CMPI_chars arrives as CMPI_string, as a broker stores it).
// Exactly one payload member is meaningful for a given type:
//   boolean                       -> boolean
//   uint8..uint64, char16         -> u
//   sint8..sint64                 -> s
//   real32, real64                -> r
//   string, dateTime              -> text (date/time in the 25-character CIM text form)
//   ref                           -> ref
//   instance                      -> inst
//   any array                     -> elements (each element typed with the element type)
struct Value {
    CMPIType type = CMPI_null;
    bool null = true;

    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t s = 0;
    double r = 0.0;
    std::string text;
    std::shared_ptr<ObjectPath> ref;
    std::shared_ptr<Instance> inst;
    std::vector<Value> elements;

    // Constructors for the common cases; each gives a non-null value.
    static Value null_of(CMPIType type);
    static Value string(std::string text);
    static Value boolean_value(bool b);
    static Value uint_value(CMPIType type, std::uint64_t v); // CMPI_uint8..uint64, char16
    static Value sint_value(CMPIType type, std::int64_t v);  // CMPI_sint8..sint64
    static Value real_value(CMPIType type, double v);        // CMPI_real32/real64
    static Value datetime(std::string cim_text);
    static Value reference(const ObjectPath &path);
    static Value instance(const Instance &inst);
    static Value array(CMPIType element_type, std::vector<Value> elements);
    static Value string_array(const std::vector<std::string> &texts);

    bool is_array() const { return (type & CMPI_ARRAY) != 0; }
    CMPIType element_type() const { return static_cast<CMPIType>(type & ~CMPI_ARRAY); }

    // Plain text of a scalar (numbers in decimal, booleans "TRUE"/"FALSE" as CIM writes
    // them, references as ObjectPath::to_string); arrays as elements joined with ",".
    // Null gives "".
    std::string to_text() const;

    bool operator==(const Value &other) const;
};

// A scalar read as `type`, as CIM-XML writes it in a VALUE (not escaped) and the tool prints
// it: booleans "TRUE"/"FALSE", char16 as UTF-8, reals in their shortest exact form, an
// instance as its path, anything else (strings, date/times) as its text.
std::string plain_text(const Value &v, CMPIType type);

// A named value: a key, a property or a method argument.
using NamedValue = std::pair<std::string, Value>;

struct ObjectPath {
    std::string name_space;
    std::string class_name;
    std::string host;
    std::vector<NamedValue> keys;

    ObjectPath() = default;
    ObjectPath(std::string ns, std::string cls, std::vector<NamedValue> k = {})
        : name_space(std::move(ns)), class_name(std::move(cls)), keys(std::move(k))
    {}

    // Key by name, compared ignoring case as CIM names are; null when absent.
    const Value *key(const std::string &name) const;
    // Adds or replaces a key.
    void set_key(const std::string &name, Value v);

    // "namespace:Class.Key1=\"v\",Key2=3" (keys in stored order; strings and references
    // quoted with '\\' and '"' escaped; no host part). A path without keys ends at the
    // class name.
    std::string to_string() const;

    // Same class (ignoring case), namespace and key set (order and key-name case ignored).
    bool operator==(const ObjectPath &other) const;
};

struct Instance {
    ObjectPath path;
    std::vector<NamedValue> properties;

    // Property by name, ignoring case; null when absent.
    const Value *property(const std::string &name) const;
    void set_property(const std::string &name, Value v);
};

// Property list of a request: nullopt = all properties; an empty vector = none.
using PropertyList = std::optional<std::vector<std::string>>;

// Text to a typed value, as a client's untyped argument text is read for a parameter of a
// known type: integers in decimal (or 0x-hex), booleans "true"/"false" (any case), reals,
// strings as they are, date/time in CIM text form, references in ObjectPath::to_string
// form. For an array type the text is split at commas (no quoting). Returns nullopt and
// fills *error with the reason when the text does not fit the type (range included).
std::optional<Value> value_from_text(const std::string &text, CMPIType type,
                                     std::string *error = nullptr);

// Reads "namespace:Class.key=value,..." (values quoted "..." for strings, or bare for
// numbers/booleans, which are stored typed as sint64 / boolean). Nullopt plus *error on
// malformed text. Offered as a building block; callers that know key types from a class
// repository may retype the keys.
std::optional<ObjectPath> object_path_from_text(const std::string &text,
                                                std::string *error = nullptr);

// Name of a CMPI type as MOF writes it ("uint8", "string[]", "ref", ...).
std::string type_name(CMPIType type);

} // namespace cimhost
