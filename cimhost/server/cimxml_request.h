// One CIM-XML request body, read into plain values: the envelope, the operation and its
// parameters. Nothing here knows the class repository or the providers: key values and
// parameter values keep the untyped text the client sent, typed later by the dispatcher.
#pragma once

#include <cimhost/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace cimhost::cimxml {

struct InstancePath;

// A key binding as sent: KEYVALUE text with its VALUETYPE (and TYPE, if any), or a reference.
struct KeyBinding {
    std::string name;
    std::string value_type; // "string", "numeric", "boolean"; empty when not given
    std::string type;       // optional TYPE attribute
    std::string text;
    bool is_reference = false;
    std::vector<InstancePath> reference; // exactly one element when is_reference
};

// INSTANCENAME with optional namespace and host (INSTANCEPATH / LOCALINSTANCEPATH).
struct InstancePath {
    std::string host;
    std::string name_space;
    std::string class_name;
    std::vector<KeyBinding> keys;
};

// The value element of an IPARAMVALUE or PARAMVALUE.
struct ParamValue {
    // `other`: an instance, class or qualifier, which no served operation takes.
    enum class Kind { none, value, array, reference, ref_array, class_name, instance_name, other };
    std::string name;
    std::string param_type; // PARAMTYPE, if given
    Kind kind = Kind::none;
    std::string text;                // value; class_name
    std::vector<std::string> texts;  // array (an element without VALUE is an empty text)
    std::vector<bool> element_null;  // array: VALUE.NULL elements
    std::vector<InstancePath> paths; // reference, ref_array, instance_name
};

struct Request {
    std::string message_id;
    bool intrinsic = true;
    std::string method; // IMETHODCALL or METHODCALL NAME
    std::string name_space;
    // Extrinsic calls: the target (no keys for a LOCALCLASSPATH).
    InstancePath target;
    bool target_is_class = false;
    std::vector<ParamValue> params;

    const ParamValue *param(std::string_view name) const; // case-insensitive
};

// How a body failed; each maps to one HTTP answer.
enum class ParseError {
    none,
    not_well_formed,              // 400 request-not-well-formed
    not_valid,                    // 400 request-not-valid
    unsupported_cim_version,      // 501
    unsupported_dtd_version,      // 501
    unsupported_protocol_version, // 501
    multiple_requests,            // 501 multiple-requests-unsupported
};

struct ParseResult {
    ParseError error = ParseError::none;
    std::string detail; // for the operator's log
    Request request;
};

// The largest shape of body read. A request of the served operations has a few dozen
// elements; these leave room for large arrays and nested references while a body of the
// largest size made of elements or attributes is refused at once, before libxml2 reads it.
namespace limits {
inline constexpr size_t max_elements = 100000;
inline constexpr size_t max_attributes = 32; // on one element
inline constexpr int max_depth = 64;
inline constexpr size_t max_nodes = 250000; // elements, attributes and texts
} // namespace limits

// Reads a body with libxml2: no network access, no DTD loading, no entity substitution; a
// document that declares a DTD is refused outright, so entity expansion cannot blow up. A body
// beyond the limits above is refused as request-not-valid without being parsed.
ParseResult parse_request(std::string_view body);

// The CIMError header text of a parse error ("request-not-well-formed", ...).
const char *cim_error_header(ParseError e);
// 400 or 501.
int http_status_of(ParseError e);

} // namespace cimhost::cimxml
