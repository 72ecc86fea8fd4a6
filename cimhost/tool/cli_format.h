// Output in the form of the common CIM command-line client (wbemcli), so that scripts written
// for it read this tool's output unchanged. For the same result the two print the same lines,
// except where that client has display bugs, which are not copied (a printed reference lacks
// the ':' between namespace and class there).
//
//   object path   host:port/namespace:Class.Key1="text",Key2=3
//   instance      <object path> Prop1="text",Prop2=7,Prop3="a","b",Prop4=TRUE
//   instance -nl  <object path>
//                 -Prop1="text"
//                 -Prop2=7
//                 (an empty line)
//   -t            Prop[]= for arrays, Prop&= for references, Prop#= for keys (Antecedent&#=)
//   class (gc)    host:port/namespace:Class Prop1=,Prop2=  (every property, inherited too)
//   method call   <object path> Method: <return value>, Out1 (type): <value>, ...
//                 (-nl: each output argument on a line of its own)
//   CIM error     (on standard error)
//                 *
//                 * cimhost: Cim: (6) CIM_ERR_NOT_FOUND: <message>
//                 *
//
// Property values: strings in double quotes (with '"' and '\' escaped by '\'); datetimes,
// char16, numbers and booleans (TRUE/FALSE) as they are; references as their object path
// host:port/namespace:Class.keys (in {} with -dr); arrays as their elements joined with ",";
// null as nothing after '='. Inside object paths, keys of string, char16 and datetime type are
// quoted, others not. Output arguments print strings without quotes.
// Paths of association results carry the host the answer names (the provider's, else the
// request's host:port, which a server writes into the answer's paths).
#pragma once

#include <cimhost/class_repo.h>
#include <cimhost/host.h>
#include <cimhost/value.h>

#include <string>

namespace cimhost::cli {

struct Printer {
    std::string prefix = "localhost:5988"; // "host:port" of the request
    bool newline_per_property = false;     // -nl
    bool show_types = false;               // -t
    bool wrap_references = false;          // -dr
    const ClassRepository *repo = nullptr; // to name the keys of an instance without a path

    // A property value as it follows '='.
    std::string value_text(const Value &v) const;
    // An output argument's value (strings unquoted).
    std::string out_value_text(const Value &v) const;
    // host:port/namespace:Class.keys, the host being the path's own or the prefix.
    std::string path_text(const ObjectPath &p, bool mark_keys = false) const;
    std::string path_line(const ObjectPath &p) const { return path_text(p); }
    // The instance, ending with a newline. `fallback` supplies namespace and class when the
    // provider's instance has no path of its own.
    std::string instance_text(const Instance &inst, const ObjectPath &fallback) const;
    // A class as gc and ec print it.
    std::string class_text(const std::string &name_space, const ClassDecl &cls) const;
    // A method's result line(s): path, return value, output arguments.
    std::string method_text(const ObjectPath &target, const std::string &method,
                            const MethodResult &r) const;
};

// A value as it follows '=' (property form, references under localhost:5988).
std::string format_value(const Value &v);

// "CIM_ERR_NOT_FOUND" for CMPI_RC_ERR_NOT_FOUND; the CMPI name for the codes CIM lacks.
std::string cim_error_name(CMPIrc rc);
// The three-line error block of a failed operation.
std::string error_block(const Status &st);

} // namespace cimhost::cli
