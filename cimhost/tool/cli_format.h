// Output in the form of the common CIM command-line client, so that scripts written for it
// read this tool's output unchanged:
//
//   object path   host:port/namespace:Class.Key1="text",Key2=3
//   instance      <object path> Prop1="text",Prop2=7,Prop3="a","b",Prop4=TRUE
//   instance -nl  <object path>
//                 -Prop1="text"
//                 -Prop2=7
//   method call   Method: <return value>
//                 OutArg1=<value>
//                 ...
//   CIM error     (on standard error)
//                 *
//                 * cimhost: Cim: (6) CIM_ERR_NOT_FOUND: <message>
//                 *
//
// Values: strings, datetimes and char16 in double quotes (with '"' and '\' escaped by '\'),
// integers in decimal, reals in their shortest exact decimal form, booleans TRUE/FALSE,
// references as their object path "namespace:Class.Key=\"v\"" in double quotes, arrays as
// their elements joined with ",", null as nothing after '='.
// Key values inside object paths are written the same way.
#pragma once

#include <cimhost/class_repo.h>
#include <cimhost/host.h>
#include <cimhost/value.h>

#include <string>

namespace cimhost::cli {

// A value as it follows '=' in a line.
std::string format_value(const Value &v);
// "namespace:Class.Key=value,...", keys in the path's order; no host part.
std::string format_path(const ObjectPath &p);

struct Printer {
    std::string prefix; // "host:port"
    bool newline_per_property = false;
    const ClassRepository *repo = nullptr; // to name the keys of an instance without a path

    // "host:port/" + path.
    std::string path_line(const ObjectPath &p) const;
    // The instance as one line, or several with -nl; ends with a newline. `fallback` supplies
    // namespace and class when the provider's instance has no path of its own.
    std::string instance_text(const Instance &inst, const ObjectPath &fallback) const;
};

// "CIM_ERR_NOT_FOUND" for CMPI_RC_ERR_NOT_FOUND; the CMPI name for the codes CIM lacks.
std::string cim_error_name(CMPIrc rc);
// The three-line error block of a failed operation.
std::string error_block(const Status &st);

} // namespace cimhost::cli
